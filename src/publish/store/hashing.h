#pragma once

#include "publish/common/parallel_work.h"
#include "publish/common/result.h"
#include "utils/digest.h"

#include <QString>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// Digests of the files to publish, read on every core. The calling thread
// waits and reports progress; workers only read and hash.
namespace publish {

namespace hashing_text {
QString md5Unavailable();
}  // namespace hashing_text

struct FileDigest {
    utils::Md5Digest md5{};
    std::uint64_t size = 0;  // the bytes hashed, whatever the walk saw
};

// The MD5 and size of one file, read in pieces.
Result<FileDigest> hashFile(const std::filesystem::path& path, ByteMeter& meter);

// One file of the tree, and its digest once hashed.
struct FileToHash {
    std::string relative;        // in the tree, '/' between names, the bytes as on disk
    std::filesystem::path path;  // on disk
    std::uint64_t walkSize = 0;  // as the walk saw it, for progress only
    FileDigest digest;
};

struct HashResult {
    std::vector<FileToHash> files;  // as given, each with its digest
    std::vector<Problem> errors;
};

HashResult hashFiles(std::vector<FileToHash> files, int workers, const ProgressCallback& progress);

}  // namespace publish
