#include <QCoreApplication>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Event loops on the test threads need an application object; gtest's own
// main creates none, so a global environment does.
class CoreApplicationEnvironment : public ::testing::Environment {
public:
    void SetUp() override { application = std::make_unique<QCoreApplication>(argc, argv); }
    void TearDown() override { application.reset(); }

private:
    int argc = 1;
    char programName[14] = "network_tests";
    char* argv[2] = {programName, nullptr};
    std::unique_ptr<QCoreApplication> application;
};

[[maybe_unused]] ::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new CoreApplicationEnvironment);

}  // namespace
