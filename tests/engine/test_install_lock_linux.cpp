// Install lock cases that look at the process through Linux's /proc.
#include "bootstrapper/install_lock.h"

#include <QTemporaryDir>

#include "wait_until.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <string>
#include <system_error>
#include <thread>

namespace fs = std::filesystem;

namespace {

fs::path tempRoot(const QTemporaryDir& dir)
{
    return fs::path(dir.path().toStdString());
}

// True once some process waits for a lock held elsewhere ("->" rows).
bool someoneWaitsForALock()
{
    std::ifstream locks("/proc/locks");
    for (std::string line; std::getline(locks, line);) {
        if (line.find("->") != std::string::npos) {
            return true;
        }
    }
    return false;
}

TEST(InstallLock, HoldsTheLockWithACloseOnExecDescriptor)
{
    QTemporaryDir dir;
    const fs::path root = tempRoot(dir);
    ASSERT_FALSE(lockInstallRoot(root));

    // The one descriptor on the lock file must not reach a started program.
    int found = 0;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        if (fs::read_symlink(entry.path(), error) == root / ".lock") {
            const int descriptor = std::stoi(entry.path().filename().string());
            EXPECT_NE(::fcntl(descriptor, F_GETFD) & FD_CLOEXEC, 0);
            ++found;
        }
    }
    EXPECT_EQ(found, 1);
}

TEST(InstallLock, SecondTakerWaitsUntilTheFirstLetsGo)
{
    QTemporaryDir dir;
    const fs::path root = tempRoot(dir);
    const int first = ::open((root / ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(first, 0);
    ASSERT_EQ(::flock(first, LOCK_EX), 0);

    std::atomic<bool> released{false};
    std::atomic<bool> releasedWhenTaken{false};
    std::thread second([&] {
        EXPECT_FALSE(lockInstallRoot(root));
        releasedWhenTaken = released.load();
    });
    EXPECT_TRUE(waitUntil(someoneWaitsForALock));
    released = true;
    ::close(first);
    second.join();

    EXPECT_TRUE(releasedWhenTaken);
}

}  // namespace
