#include "publish/store/objects.h"

#include "publish/common/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <map>
#include <mutex>
#include <system_error>
#include <utility>

namespace fs = std::filesystem;

namespace publish {

namespace objects_text {

QString changedWhileCopied()
{
    return QStringLiteral("changed while being copied into the store; run again");
}

QString damagedReplaced()
{
    return QStringLiteral("object had the wrong content; replaced");
}

QString storeIsLink()
{
    return QStringLiteral("a symbolic link: give the object store's own folder");
}

QString folderLinkReplaced()
{
    return QStringLiteral("a symbolic link in place of the store's folder; replaced by a folder");
}

QString objectLinkReplaced()
{
    return QStringLiteral("a symbolic link in place of the object; replaced by the object");
}

}  // namespace objects_text

Result<FileDescriptor> openStore(const fs::path& given)
{
    const fs::path store = folderNamed(given);
    FileDescriptor folder = openFolderAt(AT_FDCWD, store.c_str());
    if (folder.isOpen()) {
        return Result<FileDescriptor>(std::move(folder));
    }
    const int error = errno;
    struct stat info {};
    if (::lstat(store.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
        return Problem{displayName(store.native()), objects_text::storeIsLink()};
    }
    return Problem{displayName(store.native()), systemErrorText(error)};
}

namespace {

Problem failed(const fs::path& path, int error)
{
    return Problem{displayName(path.native()), systemErrorText(error)};
}

// The fan-out folder name in the store, made when missing; a link in its
// place is removed (not what it leads to) and a real folder made instead.
// systemError: errno of a failure.
Result<FileDescriptor> openFanOut(int store, const std::string& name, const fs::path& shown,
                                  bool& replacedLink, int& systemError)
{
    const auto fail = [&](int error) -> Result<FileDescriptor> {
        systemError = error;
        return failed(shown, error);
    };
    // A few rounds: another run may make or replace it at the same time.
    for (int attempt = 0; attempt < 4; ++attempt) {
        if (::mkdirat(store, name.c_str(), 0755) != 0 && errno != EEXIST) {
            return fail(errno);
        }
        FileDescriptor folder = openFolderAt(store, name.c_str());
        if (folder.isOpen()) {
            return Result<FileDescriptor>(std::move(folder));
        }
        if (errno != ELOOP && errno != ENOTDIR && errno != ENOENT) {
            return fail(errno);
        }
        struct stat info {};
        if (::fstatat(store, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
            continue;  // gone meanwhile
        }
        if (S_ISLNK(info.st_mode)) {
            if (::unlinkat(store, name.c_str(), 0) == 0) {
                replacedLink = true;
            } else if (errno != ENOENT) {
                return fail(errno);
            }
        } else if (!S_ISDIR(info.st_mode)) {
            return fail(ENOTDIR);
        }
    }
    return fail(ELOOP);
}

enum class Found { Nothing, Intact, Damaged, Link };

// What lies at name in the fan-out folder, never followed: only a regular
// file of the right size and digest is intact.
Found look(int folder, const std::string& name, const FileDigest& expected)
{
    struct stat info {};
    if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        return Found::Nothing;
    }
    if (S_ISLNK(info.st_mode)) {
        return Found::Link;
    }
    if (!S_ISREG(info.st_mode) || static_cast<std::uint64_t>(info.st_size) != expected.size) {
        return Found::Damaged;
    }
    // Not blocking on a pipe that took its place since.
    const FileDescriptor file(
        ::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat opened {};
    if (!file.isOpen() || ::fstat(file.get(), &opened) != 0 || !S_ISREG(opened.st_mode)) {
        return Found::Damaged;
    }
    utils::Md5Stream md5;
    std::uint64_t size = 0;
    const Result<void> read =
        readInPieces(file, fs::path(name), [&](const char* data, std::size_t count) {
            md5.update(data, count);
            size += count;
            return Result<void>();
        });
    return read && size == expected.size && md5.finish() == expected.md5 ? Found::Intact
                                                                         : Found::Damaged;
}

// Copies source to name in the fan-out folder through a temporary file,
// checking the bytes on the way; the object appears only when they match the
// digest. systemError: errno of a failed write, 0 otherwise.
Result<void> copyObject(const fs::path& source, int folder, const std::string& name,
                        const fs::path& shown, const FileDigest& expected, ByteMeter& meter,
                        int& systemError)
{
    const FileDescriptor input(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    if (!input.isOpen()) {
        return failed(source, errno);
    }
    AtomicFile output(folder, name, shown);
    utils::Md5Stream md5;
    std::uint64_t copied = 0;
    Result<void> done = output.open();
    if (done) {
        done = readInPieces(input, source, [&](const char* data, std::size_t size) {
            md5.update(data, size);
            copied += size;
            meter.add(size);
            return output.write(data, size);
        });
    }
    if (done && (md5.finish() != expected.md5 || copied != expected.size)) {
        return Problem{displayName(source.native()), objects_text::changedWhileCopied()};
    }
    if (done) {
        done = output.commit();
    }
    systemError = output.systemError();
    return done;
}

}  // namespace

std::string objectName(const utils::Md5Digest& md5)
{
    const std::string hex = utils::toHex(md5);
    return hex.substr(0, 2) + '/' + hex;
}

namespace {

bool isLowerHex(const std::string& text)
{
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

}  // namespace

bool isFanOutName(const std::string& name)
{
    return name.size() == 2 && isLowerHex(name);
}

bool isObjectName(const std::string& fanOut, const std::string& name)
{
    return isFanOutName(fanOut) && name.size() == 2 * sizeof(utils::Md5Digest) &&
           isLowerHex(name) && name.compare(0, 2, fanOut) == 0;
}

StoreResult storeObjects(const fs::path& given, const std::vector<StoreItem>& items, int workers,
                         const ProgressCallback& progress)
{
    // One copy per digest: identical files share their object.
    std::map<std::string, const StoreItem*> distinct;
    for (const StoreItem& item : items) {
        distinct.emplace(objectName(item.digest.md5), &item);
    }
    std::vector<std::pair<std::string, const StoreItem*>> work(distinct.begin(), distinct.end());
    std::uint64_t totalBytes = 0;
    for (const auto& entry : work) {
        totalBytes += entry.second->digest.size;
    }

    StoreResult result;
    const fs::path store = folderNamed(given);
    std::error_code error;
    if (!fs::is_symlink(fs::symlink_status(store, error))) {
        fs::create_directories(store, error);
        if (error) {
            result.errors.push_back(failed(store, error.value()));
            return result;
        }
    }
    Result<FileDescriptor> root = openStore(store);
    if (!root) {
        result.errors.push_back(root.problem());
        return result;
    }

    std::mutex mutex;
    std::atomic<bool> diskFull{false};
    int diskFullError = 0;
    result.errors = runWithProgress(
        work.size(), totalBytes,
        [&](std::size_t i, ByteMeter& meter) -> Result<void> {
            // Once the disk is full, every copy after would fail the same way.
            if (diskFull.load()) {
                return {};
            }
            const auto& [name, item] = work[i];
            const std::string fanOut = name.substr(0, 2);
            const std::string file = name.substr(3);
            const fs::path object = store / name;
            bool folderWasLink = false;
            int systemError = 0;
            Result<FileDescriptor> folder =
                openFanOut(root->get(), fanOut, store / fanOut, folderWasLink, systemError);
            if (folderWasLink) {
                std::lock_guard<std::mutex> lock(mutex);
                result.notices.push_back(
                    {displayName((store / fanOut).native()), objects_text::folderLinkReplaced()});
            }
            Result<void> copied;
            Found found = Found::Nothing;
            if (folder) {
                found = look(folder->get(), file, item->digest);
                if (found == Found::Intact) {
                    meter.add(item->digest.size);
                    std::lock_guard<std::mutex> lock(mutex);
                    ++result.kept;
                    return {};
                }
                copied = copyObject(item->source, folder->get(), file, object, item->digest, meter,
                                    systemError);
            } else {
                copied = folder.problem();
            }
            std::lock_guard<std::mutex> lock(mutex);
            if (!copied && isFullDisk(systemError)) {
                if (!diskFull.exchange(true)) {
                    diskFullError = systemError;
                }
                return {};
            }
            if (copied) {
                ++result.written;
                if (found != Found::Nothing) {
                    result.notices.push_back(
                        {displayName(object.native()), found == Found::Link
                                                           ? objects_text::objectLinkReplaced()
                                                           : objects_text::damagedReplaced()});
                }
            }
            return copied;
        },
        workers, progress);
    if (diskFull.load()) {
        result.errors.push_back(failed(store, diskFullError));
    }
    return result;
}

}  // namespace publish
