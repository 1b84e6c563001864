#pragma once

#include "utils/stack_thread.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <queue>
#include <vector>

// Fixed number of worker threads running queued tasks in FIFO order.
// execute() may be called from any thread, including from a task.
class ThreadPool {
public:
    explicit ThreadPool(int workerCount);
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    void execute(std::function<void()> task);

private:
    void workerFunction();
    void stopAndJoin();

    std::queue<std::function<void()>, std::deque<std::function<void()>>> tasks;
    std::vector<utils::StackThread> workers;
    std::mutex queueMutex;
    std::condition_variable condition;
    bool stop = false;
};
