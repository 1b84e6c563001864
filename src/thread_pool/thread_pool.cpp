#include "thread_pool/thread_pool.h"

#include <utility>

ThreadPool::ThreadPool(int workerCount)
{
    if (workerCount <= 0) {
        return;
    }
    workers.reserve(static_cast<std::size_t>(workerCount));
    try {
        for (int i = 0; i < workerCount; ++i) {
            workers.emplace_back([this] { workerFunction(); });
        }
    } catch (...) {
        // A joinable thread must not be destroyed: stop the ones started.
        stopAndJoin();
        throw;
    }
}

ThreadPool::~ThreadPool()
{
    stopAndJoin();
}

void ThreadPool::execute(std::function<void()> task)
{
    {
        std::lock_guard<std::mutex> lock(queueMutex);
        tasks.push(std::move(task));
    }
    condition.notify_one();
}

void ThreadPool::stopAndJoin()
{
    {
        std::lock_guard<std::mutex> lock(queueMutex);
        stop = true;
    }
    condition.notify_all();
    for (auto& worker : workers) {
        worker.join();
    }
}

void ThreadPool::workerFunction()
{
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock<std::mutex> lock(queueMutex);
            condition.wait(lock, [this] { return stop || !tasks.empty(); });
            // Queued tasks are dropped, not drained.
            if (stop) {
                return;
            }
            task = std::move(tasks.front());
            tasks.pop();
        }
        task();
    }
}
