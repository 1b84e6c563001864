#include "utils/launcher_wait.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

class LauncherWait : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = fs::temp_directory_path() / ("launcher-wait-" + std::to_string(::getpid()));
        fs::create_directories(dir);
    }
    void TearDown() override
    {
        ::unsetenv("VQN_BOOTSTRAPPER");
        fs::remove_all(dir);
    }

    // Runs the wait with VQN_BOOTSTRAPPER naming path; returns how long it took.
    Clock::duration waitFor(const fs::path& path)
    {
        ::setenv("VQN_BOOTSTRAPPER", path.c_str(), 1);
        const auto start = Clock::now();
        utils::waitForLauncher();
        return Clock::now() - start;
    }

    fs::path dir;
};

TEST_F(LauncherWait, UnsetOrEmptyTouchesNothing)
{
    ::unsetenv("VQN_BOOTSTRAPPER");
    utils::waitForLauncher();
    ::setenv("VQN_BOOTSTRAPPER", "", 1);
    utils::waitForLauncher();
    EXPECT_TRUE(fs::exists(dir));
}

TEST_F(LauncherWait, RemovableEntriesAreDeletedWithoutWaiting)
{
    const fs::path file = dir / "launcher";
    std::ofstream(file) << "old launcher";
    const fs::path emptyFolder = dir / "empty";
    fs::create_directory(emptyFolder);

    for (const auto& path : {file, emptyFolder, dir / "missing"}) {
        SCOPED_TRACE(path);
        // Well below the second that a path which stays would cost.
        EXPECT_LT(waitFor(path), std::chrono::milliseconds(500));
        EXPECT_FALSE(fs::exists(path));
    }
}

TEST_F(LauncherWait, FolderWithContentIsKeptAfterAHundredAttempts)
{
    const fs::path folder = dir / "busy";
    fs::create_directory(folder);
    std::ofstream(folder / "inside") << "x";

    // 100 sleeps of 10 ms: about one second, never much less.
    EXPECT_GE(waitFor(folder), std::chrono::milliseconds(1000));
    EXPECT_TRUE(fs::exists(folder / "inside"));
}

}  // namespace
