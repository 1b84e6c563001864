#pragma once

#include "publish/diagnostics.h"
#include "utils/digest.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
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

// Files and bytes done so far, out of the totals.
struct WorkCount {
    std::uint64_t files = 0;
    std::uint64_t totalFiles = 0;
    std::uint64_t bytes = 0;
    std::uint64_t totalBytes = 0;
};
using ProgressCallback = std::function<void(const WorkCount&)>;

// Bytes done so far, added to by the workers as they read.
class ByteMeter {
public:
    void add(std::uint64_t bytes) { done.fetch_add(bytes, std::memory_order_relaxed); }
    std::uint64_t value() const { return done.load(std::memory_order_relaxed); }

private:
    std::atomic<std::uint64_t> done{0};
};

// The job for one item; returns the problem that ended it, if any.
using ItemJob = std::function<std::optional<Problem>(std::size_t item, ByteMeter& meter)>;

// Runs the job for items 0..items-1 on a pool of workers. The progress
// callback runs on the calling thread a few times a second and once at the
// end. Returns the problems, in item order.
std::vector<Problem> runInParallel(std::size_t items, std::uint64_t totalBytes, const ItemJob& job,
                                   int workers, const ProgressCallback& progress);

// The MD5 and size of one file, read in pieces.
std::optional<FileDigest> hashFile(const std::filesystem::path& path, ByteMeter& meter,
                                   Problem& problem);

struct HashResult {
    std::vector<FileDigest> digests;  // one per path, same order
    std::vector<Problem> errors;
};

// sizes: the walk's sizes, for progress only.
HashResult hashFiles(const std::vector<std::filesystem::path>& paths,
                     const std::vector<std::uint64_t>& sizes, int workers,
                     const ProgressCallback& progress);

// One worker per processor.
int workerCount();

}  // namespace publish
