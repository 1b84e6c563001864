#include "thread_pool/run_in_parallel.h"

#include "thread_pool/thread_pool.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>

void runInParallel(std::size_t items, int workers, const std::function<void(std::size_t)>& job,
                   std::chrono::milliseconds interval, const std::function<void()>& waiting)
{
    // Declared before the pool, so that they outlive every worker.
    std::mutex mutex;
    std::condition_variable condition;
    std::size_t finished = 0;
    {
        ThreadPool pool(static_cast<int>(std::min<std::size_t>(
            static_cast<std::size_t>(std::max(1, workers)), std::max<std::size_t>(items, 1))));
        for (std::size_t i = 0; i < items; ++i) {
            pool.execute([&, i] {
                job(i);
                std::lock_guard<std::mutex> lock(mutex);
                ++finished;
                condition.notify_one();
            });
        }
        std::unique_lock<std::mutex> lock(mutex);
        while (!condition.wait_for(lock, interval, [&] { return finished == items; })) {
            lock.unlock();
            if (waiting) {
                waiting();
            }
            lock.lock();
        }
    }
    if (waiting) {
        waiting();
    }
}
