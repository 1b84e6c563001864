#include "publish/store/hashing.h"

#include "publish/common/file_io.h"

namespace fs = std::filesystem;

namespace publish {

namespace hashing_text {

QString md5Unavailable()
{
    return QStringLiteral("MD5 is not available (disabled by the system's crypto policy?)");
}

}  // namespace hashing_text

Result<FileDigest> hashFile(const fs::path& path, ByteMeter& meter)
{
    utils::Md5Stream md5;
    FileDigest digest;
    Result<void> read = readInPieces(path, [&](const char* data, std::size_t size) {
        md5.update(data, size);
        digest.size += size;
        meter.add(size);
        return Result<void>();
    });
    if (!read) {
        return read.problem();
    }
    const std::optional<utils::Md5Digest> result = md5.finish();
    if (!result) {
        return Problem{displayName(path.native()), hashing_text::md5Unavailable()};
    }
    digest.md5 = *result;
    return digest;
}

HashResult hashFiles(std::vector<FileToHash> files, int workers, const ProgressCallback& progress)
{
    HashResult result;
    result.files = std::move(files);
    std::uint64_t totalBytes = 0;
    for (const FileToHash& file : result.files) {
        totalBytes += file.walkSize;
    }
    result.errors = runWithProgress(
        result.files.size(), totalBytes,
        [&result](std::size_t i, ByteMeter& meter) -> Result<void> {
            FileToHash& file = result.files[i];
            Result<FileDigest> digest = hashFile(file.path, meter);
            if (!digest) {
                return digest.problem();
            }
            file.digest = *digest;
            return {};
        },
        workers, progress);
    return result;
}

}  // namespace publish
