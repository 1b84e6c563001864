#include <QApplication>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Widget tests need one application object for the whole run; gtest's own
// main creates none, so a global environment does.
class QtApplicationEnvironment : public ::testing::Environment {
public:
    void SetUp() override { application = std::make_unique<QApplication>(argc, argv); }
    void TearDown() override { application.reset(); }

private:
    int argc = 1;
    char programName[10] = "gui_tests";
    char* argv[2] = {programName, nullptr};
    std::unique_ptr<QApplication> application;
};

[[maybe_unused]] ::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new QtApplicationEnvironment);

}  // namespace
