#include "publish/store/prune.h"

#include "publish/common/file_io.h"
#include "publish/store/objects.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

namespace fs = std::filesystem;

namespace publish {

namespace prune_text {

QString noSharedObject()
{
    return QStringLiteral(
        "holds none of the objects the manifests list: they are not this store's, "
        "nothing removed");
}

QString noObjects()
{
    return QStringLiteral(
        "holds no object (ab/abcdef..., named by its MD5): is it the object store? nothing "
        "removed");
}

QString notAnAge()
{
    return QStringLiteral("not an age: minutes, hours or days (90m, 12h, 1d), or 0 for none");
}

QString summary(std::size_t removed, std::uint64_t bytes, std::size_t listed, std::size_t recent,
                const QString& age, bool dryRun)
{
    const QString line =
        QStringLiteral("%1 %2 objects, %3 bytes; %4 kept")
            .arg(dryRun ? QStringLiteral("would remove") : QStringLiteral("removed"))
            .arg(removed)
            .arg(bytes)
            .arg(listed + recent);
    if (age.isEmpty()) {
        return line;
    }
    return line + QStringLiteral(": %1 listed, %2 newer than %3").arg(listed).arg(recent).arg(age);
}

}  // namespace prune_text

namespace {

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

// A regular file or a link (never followed): what may stand for an object.
bool isObjectKind(int folder, const std::string& name, struct stat* found = nullptr)
{
    struct stat info {};
    if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
        !(S_ISREG(info.st_mode) || S_ISLNK(info.st_mode))) {
        return false;
    }
    if (found != nullptr) {
        *found = info;
    }
    return true;
}

// Whole seconds: POSIX's st_mtime, where Linux and macOS name the finer
// field differently (st_mtim, st_mtimespec). Ample for an age in minutes.
std::chrono::system_clock::time_point modified(const struct stat& info)
{
    return std::chrono::system_clock::from_time_t(info.st_mtime);
}

}  // namespace

PruneResult pruneObjects(const fs::path& given, const std::set<std::string>& referenced,
                         bool dryRun,
                         std::optional<std::chrono::system_clock::time_point> keepWrittenAfter)
{
    PruneResult result;
    const fs::path store = folderNamed(given);
    const auto unreadable = [&result](const fs::path& path, int error) {
        result.unreadable.push_back({displayName(path.native()), systemErrorText(error)});
    };
    Result<FileDescriptor> root = openStore(store);
    if (!root) {
        result.unreadable.push_back(root.problem());
        return result;
    }
    std::vector<std::string> fanOuts;
    if (const int error = listFolder(root->get(), fanOuts)) {
        unreadable(store, error);
        return result;
    }

    // Every object first, and only then a removal: the manifests must be
    // seen to belong to this store, and every folder read, before anything
    // goes.
    std::vector<FileDescriptor> folders;
    std::vector<Object> unused;
    for (const std::string& fanOut : fanOuts) {
        if (!isFanOutName(fanOut)) {
            continue;
        }
        FileDescriptor folder = openFolderAt(root->get(), fanOut.c_str());
        int error = folder.isOpen() ? 0 : errno;
        if (error == ELOOP || error == ENOTDIR || error == ENOENT) {
            continue;  // a link or a file in its place, not ours to follow; or gone
        }
        std::vector<std::string> names;
        if (error == 0) {
            error = listFolder(folder.get(), names);
        }
        if (error != 0) {
            unreadable(store / fanOut, error);
            continue;
        }
        for (const std::string& name : names) {
            struct stat info {};
            if (!isObjectName(fanOut, name) || !isObjectKind(folder.get(), name, &info)) {
                continue;
            }
            if (referenced.count(fanOut + '/' + name) == 1) {
                ++result.kept;
            } else if (keepWrittenAfter && modified(info) > *keepWrittenAfter) {
                ++result.recent;
            } else {
                unused.push_back(
                    {folder.get(), fanOut, name, static_cast<std::uint64_t>(info.st_size)});
            }
        }
        folders.push_back(std::move(folder));
    }
    if (!result.unreadable.empty()) {
        return result;
    }
    if (result.kept == 0 && result.recent == 0 && unused.empty()) {
        result.noObjects = true;
        return result;
    }
    if (result.kept == 0) {
        result.sharesNothing = true;
        return result;
    }

    std::sort(unused.begin(), unused.end(),
              [](const Object& a, const Object& b) { return a.name < b.name; });
    for (const Object& object : unused) {
        // Looked at again right before: whatever else took its place since
        // is left alone, and so is an object written again meanwhile.
        // unlinkat removes a link itself, never its target.
        struct stat info {};
        if (!dryRun && !isObjectKind(object.folder, object.name, &info)) {
            continue;
        }
        if (!dryRun && keepWrittenAfter && modified(info) > *keepWrittenAfter) {
            ++result.recent;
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
