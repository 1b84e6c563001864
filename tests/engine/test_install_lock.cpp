#include "bootstrapper/install_lock.h"

#include <QTemporaryDir>

#include "wait_until.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

namespace fs = std::filesystem;

namespace {

fs::path tempRoot(const QTemporaryDir& dir)
{
    return fs::path(dir.path().toStdString());
}

bool lockIsFree(const fs::path& lockFile)
{
    const int descriptor = ::open(lockFile.c_str(), O_RDWR | O_CLOEXEC);
    EXPECT_GE(descriptor, 0);
    const bool free = ::flock(descriptor, LOCK_EX | LOCK_NB) == 0;
    ::close(descriptor);
    return free;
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

TEST(InstallLock, CreatesTheRootAndHoldsTheLockWithACloseOnExecDescriptor)
{
    QTemporaryDir dir;
    const fs::path root = tempRoot(dir) / "a" / "install root";

    ASSERT_FALSE(lockInstallRoot(root));

    EXPECT_TRUE(fs::is_directory(root));
    EXPECT_FALSE(lockIsFree(root / ".lock"));
    // The one descriptor on the lock file must not reach a started program.
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        if (fs::read_symlink(entry.path(), error) == root / ".lock") {
            const int descriptor = std::stoi(entry.path().filename().string());
            EXPECT_NE(::fcntl(descriptor, F_GETFD) & FD_CLOEXEC, 0);
        }
    }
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

TEST(InstallLock, FailureCarriesTheSystemsError)
{
    QTemporaryDir dir;
    const fs::path blocker = tempRoot(dir) / "file";
    std::ofstream(blocker) << "in the way";

    EXPECT_TRUE(lockInstallRoot(blocker / "root"));

    // A link in place of the lock file is never followed.
    fs::create_directories(tempRoot(dir) / "root");
    fs::create_symlink(blocker, tempRoot(dir) / "root" / ".lock");
    EXPECT_EQ(lockInstallRoot(tempRoot(dir) / "root").value(), ELOOP);
}

}  // namespace
