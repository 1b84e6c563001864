#pragma once

#include <chrono>
#include <cstddef>
#include <functional>

// Runs job(0) to job(items - 1) on a pool of workers (at most one per item,
// at least one) and returns once every job has finished. Meanwhile the
// calling thread runs waiting() every interval, and once more at the end:
// the place to report progress, which the jobs never wait for.
void runInParallel(std::size_t items, int workers, const std::function<void(std::size_t)>& job,
                   std::chrono::milliseconds interval, const std::function<void()>& waiting);
