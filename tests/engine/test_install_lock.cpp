#include "bootstrapper/install_lock.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>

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

TEST(InstallLock, CreatesTheRootAndHoldsTheLock)
{
    QTemporaryDir dir;
    const fs::path root = tempRoot(dir) / "a" / "install root";

    ASSERT_FALSE(lockInstallRoot(root));

    EXPECT_TRUE(fs::is_directory(root));
    EXPECT_FALSE(lockIsFree(root / ".lock"));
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
