#include "publish/objects.h"

#include "publish/file_io.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <mutex>
#include <system_error>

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

}  // namespace objects_text

namespace {

bool intact(const fs::path& object, const FileDigest& expected)
{
    std::error_code error;
    if (!fs::is_regular_file(object, error) || fs::file_size(object, error) != expected.size ||
        error) {
        return false;
    }
    ByteMeter unused;
    const Result<FileDigest> actual = hashFile(object, unused);
    return actual && actual->md5 == expected.md5 && actual->size == expected.size;
}

// Copies source to object through a temporary file, checking the bytes on
// the way; the object appears only when they match the digest.
Result<void> copyObject(const fs::path& source, const fs::path& object, const FileDigest& expected,
                        ByteMeter& meter)
{
    const FileDescriptor input(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    if (!input.isOpen()) {
        return Problem{displayName(source.native()), systemErrorText(errno)};
    }
    AtomicFile output(object);
    if (Result<void> opened = output.open(); !opened) {
        return opened;
    }
    utils::Md5Stream md5;
    std::uint64_t copied = 0;
    Result<void> read = readInPieces(input, source, [&](const char* data, std::size_t size) {
        md5.update(data, size);
        copied += size;
        meter.add(size);
        return output.write(data, size);
    });
    if (!read) {
        return read;
    }
    if (md5.finish() != expected.md5 || copied != expected.size) {
        return Problem{displayName(source.native()), objects_text::changedWhileCopied()};
    }
    return output.commit();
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

StoreResult storeObjects(const fs::path& store, const std::vector<StoreItem>& items, int workers,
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
    std::error_code error;
    fs::create_directories(store, error);
    if (error) {
        result.errors.push_back({displayName(store.native()), systemErrorText(error.value())});
        return result;
    }

    std::mutex mutex;
    result.errors = runWithProgress(
        work.size(), totalBytes,
        [&](std::size_t i, ByteMeter& meter) -> Result<void> {
            const auto& [name, item] = work[i];
            const fs::path object = store / name;
            std::error_code made;
            fs::create_directory(object.parent_path(), made);
            if (made) {
                return Problem{displayName(object.parent_path().native()),
                               systemErrorText(made.value())};
            }
            const bool present = fs::exists(fs::symlink_status(object, made));
            if (present && intact(object, item->digest)) {
                meter.add(item->digest.size);
                std::lock_guard<std::mutex> lock(mutex);
                ++result.kept;
                return {};
            }
            Result<void> copied = copyObject(item->source, object, item->digest, meter);
            std::lock_guard<std::mutex> lock(mutex);
            if (copied) {
                ++result.written;
                if (present) {
                    result.notices.push_back(
                        {displayName(object.native()), objects_text::damagedReplaced()});
                }
            }
            return copied;
        },
        workers, progress);
    return result;
}

}  // namespace publish
