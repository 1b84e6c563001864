/*
 * Runs one job per item on a pool of workers through runInParallel, while the calling thread
 * reports progress. Each worker writes only its own problem slot and adds to shared atomic
 * counters with relaxed ordering. The progress lambda therefore reads an approximate snapshot.
 * After runInParallel returns, the problems are gathered in item order.
 */
#include "publish/common/parallel_work.h"

#include "thread_pool/run_in_parallel.h"

#include <QThread>

#include <algorithm>
#include <chrono>
#include <optional>

namespace publish {

namespace {

// Progress is reported every 200 ms, which is five times a second.
constexpr auto kProgressInterval = std::chrono::milliseconds(200);

}  // namespace

int workerCount()
{
    // idealThreadCount may report less than one when the count is unknown. max keeps at least one
    // worker.
    return std::max(1, QThread::idealThreadCount());
}

std::vector<Problem> runWithProgress(std::size_t items, std::uint64_t totalBytes,
                                     const ItemJob& job, int workers,
                                     const ProgressCallback& progress)
{
    // Each slot written by its own job alone; read once all have finished.
    std::vector<std::optional<Problem>> problems(items);
    std::atomic<std::size_t> finished{0};
    ByteMeter meter;
    runInParallel(
        items, workers,
        [&](std::size_t i) {
            Result<void> result = job(i, meter);
            if (!result) {
                problems[i] = result.problem();
            }
            // Counted whether the job failed or not, so files reaches items at the end.
            finished.fetch_add(1, std::memory_order_relaxed);
        },
        kProgressInterval,
        [&] {
            // With an empty callback, the progress ticks do nothing.
            if (progress) {
                WorkCount work;
                work.files = finished.load(std::memory_order_relaxed);
                work.totalFiles = items;
                work.bytes = meter.value();
                work.totalBytes = totalBytes;
                progress(work);
            }
        });

    // Gathered by index, so the order follows the items, not the order in which jobs finished.
    std::vector<Problem> listed;
    for (auto& problem : problems) {
        if (problem) {
            listed.push_back(std::move(*problem));
        }
    }
    return listed;
}

}  // namespace publish
