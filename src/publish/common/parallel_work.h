#pragma once

#include "publish/common/result.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

// Work on many files at once (hashing, storing objects), with the progress
// the calling thread shows while it waits.
namespace publish {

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

// The job for one item.
using ItemJob = std::function<Result<void>(std::size_t item, ByteMeter& meter)>;

// Runs the job for items 0..items-1 on a pool of workers (runInParallel).
// The progress callback runs on the calling thread a few times a second and
// once at the end. Returns the problems, in item order.
std::vector<Problem> runWithProgress(std::size_t items, std::uint64_t totalBytes,
                                     const ItemJob& job, int workers,
                                     const ProgressCallback& progress);

// One worker per processor.
int workerCount();

}  // namespace publish
