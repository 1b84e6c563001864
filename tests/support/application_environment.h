#pragma once

#include <gtest/gtest.h>

#include <memory>

// Tests that run event loops or build widgets need one application object for
// the whole run; gtest's own main creates none, so a global environment does.
// Register one per test binary:
//   AddGlobalTestEnvironment(new ApplicationEnvironment<QApplication>);
template <typename Application>
class ApplicationEnvironment : public ::testing::Environment {
public:
    void SetUp() override { application = std::make_unique<Application>(argc, argv); }
    void TearDown() override { application.reset(); }

private:
    int argc = 1;
    char programName[5] = "test";
    char* argv[2] = {programName, nullptr};
    std::unique_ptr<Application> application;
};
