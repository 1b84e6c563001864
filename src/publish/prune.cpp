#include "publish/prune.h"

#include "publish/objects.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

namespace fs = std::filesystem;

namespace publish {

namespace prune_text {

QString storeIsLink()
{
    return QStringLiteral("a symbolic link: give the object store's own folder");
}

QString noSharedObject()
{
    return QStringLiteral(
        "holds none of the objects the manifests list: they are not this store's, "
        "nothing removed");
}

QString summary(std::size_t removed, std::uint64_t bytes, std::size_t kept, bool dryRun)
{
    return QStringLiteral("%1 %2 objects, %3 bytes; %4 kept")
        .arg(dryRun ? QStringLiteral("would remove") : QStringLiteral("removed"))
        .arg(removed)
        .arg(bytes)
        .arg(kept);
}

}  // namespace prune_text

namespace {

struct Closer {
    void operator()(const int* fd) const
    {
        ::close(*fd);
        delete fd;
    }
};
using Descriptor = std::unique_ptr<int, Closer>;

// The folder name in the folder at, never through a link; errno on failure.
int openFolder(int at, const char* name, Descriptor& folder)
{
    const int fd = ::openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return errno;
    }
    folder.reset(new int(fd));
    return 0;
}

// The names in the open folder; errno on failure.
int listFolder(int fd, std::vector<std::string>& names)
{
    const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);  // the stream takes it over
    DIR* stream = copy < 0 ? nullptr : ::fdopendir(copy);
    if (stream == nullptr) {
        const int error = errno;
        if (copy >= 0) {
            ::close(copy);
        }
        return error;
    }
    errno = 0;
    while (const dirent* entry = ::readdir(stream)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") {
            names.push_back(name);
        }
        errno = 0;
    }
    const int error = errno;
    ::closedir(stream);
    return error;
}

struct Object {
    int folder;  // the fan-out folder's descriptor
    std::string fanOut;
    std::string name;
    std::uint64_t size = 0;
};

bool isRegularFile(int folder, const std::string& name, std::uint64_t* size = nullptr)
{
    struct stat info {};
    if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(info.st_mode)) {
        return false;
    }
    if (size != nullptr) {
        *size = static_cast<std::uint64_t>(info.st_size);
    }
    return true;
}

}  // namespace

PruneResult pruneObjects(const fs::path& store, const std::set<std::string>& referenced,
                         bool dryRun)
{
    PruneResult result;
    const auto fail = [&result](const fs::path& path, int error) {
        // Only the store itself is opened where a link gives ELOOP.
        result.errors.push_back({displayName(path.native()), error == ELOOP
                                                                 ? prune_text::storeIsLink()
                                                                 : systemErrorText(error)});
    };
    Descriptor root;
    std::vector<std::string> fanOuts;
    if (int error = openFolder(AT_FDCWD, store.c_str(), root)) {
        struct stat info {};
        if (::lstat(store.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
            error = ELOOP;
        }
        fail(store, error);
        return result;
    }
    if (const int error = listFolder(*root, fanOuts)) {
        fail(store, error);
        return result;
    }

    // Every object first, and only then a removal: the manifests must be
    // seen to belong to this store before anything goes.
    std::vector<Descriptor> folders;
    std::vector<Object> unused;
    for (const std::string& fanOut : fanOuts) {
        if (!isFanOutName(fanOut)) {
            continue;
        }
        Descriptor folder;
        std::vector<std::string> names;
        int error = openFolder(*root, fanOut.c_str(), folder);
        if (error == ELOOP || error == ENOTDIR) {
            continue;  // a link or a file in its place: not ours to follow
        }
        if (error == 0) {
            error = listFolder(*folder, names);
        }
        if (error != 0) {
            fail(store / fanOut, error);
            continue;
        }
        for (const std::string& name : names) {
            std::uint64_t size = 0;
            if (!isObjectName(fanOut, name) || !isRegularFile(*folder, name, &size)) {
                continue;
            }
            if (referenced.count(fanOut + '/' + name) == 1) {
                ++result.kept;
            } else {
                unused.push_back({*folder, fanOut, name, size});
            }
        }
        folders.push_back(std::move(folder));
    }
    if (result.kept == 0 && !unused.empty()) {
        result.sharesNothing = true;
        return result;
    }

    std::sort(unused.begin(), unused.end(),
              [](const Object& a, const Object& b) { return a.name < b.name; });
    for (const Object& object : unused) {
        // Looked at again right before: whatever took its place since is left
        // alone (unlinkat would not follow a link, but it is not ours).
        if (!dryRun && !isRegularFile(object.folder, object.name)) {
            continue;
        }
        if (!dryRun && ::unlinkat(object.folder, object.name.c_str(), 0) != 0) {
            if (errno != ENOENT) {
                result.errors.push_back(
                    {displayName((store / object.fanOut / object.name).native()),
                     systemErrorText(errno)});
            }
            continue;
        }
        result.removed.push_back(object.fanOut + '/' + object.name);
        result.removedBytes += object.size;
    }
    return result;
}

}  // namespace publish
