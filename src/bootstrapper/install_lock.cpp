#include "bootstrapper/install_lock.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace fs = std::filesystem;

std::error_code lockInstallRoot(const fs::path& installRoot)
{
    std::error_code error;
    fs::create_directories(installRoot, error);
    if (error) {
        return error;
    }
    // Close-on-exec: the started runtime must not hold the lock after we end.
    const fs::path lockPath = installRoot / ".lock";
    int descriptor = -1;
    do {
        descriptor = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    } while (descriptor < 0 && errno == EINTR);
    if (descriptor < 0) {
        return {errno, std::generic_category()};
    }
    int result = -1;
    do {
        result = ::flock(descriptor, LOCK_EX);
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
        const int lockErrno = errno;
        ::close(descriptor);
        return {lockErrno, std::generic_category()};
    }
    // The descriptor stays open on purpose: closing it would release the lock.
    return {};
}
