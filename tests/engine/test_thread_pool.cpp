#include "thread_pool/thread_pool.h"

#include "bootstrapper/countdown_event.h"

#include "wait_until.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace {

// Counts how many copies of a task captured it and are still alive.
using Witness = std::shared_ptr<int>;

// Records the order in which tasks ran.
class Journal {
public:
    void add(int value)
    {
        std::lock_guard<std::mutex> lock(mutex);
        values.push_back(value);
    }
    std::vector<int> read()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return values;
    }

private:
    std::mutex mutex;
    std::vector<int> values;
};

// A task that blocks until opened.
class Gate {
public:
    void open()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            isOpen = true;
        }
        condition.notify_all();
    }
    void pass()
    {
        std::unique_lock<std::mutex> lock(mutex);
        condition.wait(lock, [this] { return isOpen; });
    }

private:
    std::mutex mutex;
    std::condition_variable condition;
    bool isOpen = false;
};

// Linux: true once the thread sleeps in the kernel (here: in join()).
bool isSleeping(pid_t tid)
{
    std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const auto end = line.rfind(')');
    return end != std::string::npos && line.size() > end + 2 && line[end + 2] == 'S';
}

TEST(ThreadPool, WithoutWorkersTasksAreDroppedUnrun)
{
    for (const int count : {0, -3}) {
        SCOPED_TRACE(count);
        const Witness witness = std::make_shared<int>();
        std::atomic<bool> ran{false};
        {
            ThreadPool pool(count);
            pool.execute([witness, &ran] { ran = true; });
            pool.execute([witness, &ran] { ran = true; });
        }
        EXPECT_FALSE(ran);
        EXPECT_EQ(witness.use_count(), 1);
    }
}

TEST(ThreadPool, OneWorkerRunsTasksInQueueOrder)
{
    Journal journal;
    constexpr int kTasks = 500;
    const auto done = std::make_shared<CountdownEvent>(kTasks);
    ThreadPool pool(1);
    for (int i = 0; i < kTasks; ++i) {
        pool.execute([i, &journal, done] {
            journal.add(i);
            done->count_down();
        });
    }
    ASSERT_TRUE(countsDown(done));
    const std::vector<int> order = journal.read();
    ASSERT_EQ(order.size(), std::size_t{kTasks});
    for (int i = 0; i < kTasks; ++i) {
        EXPECT_EQ(order[static_cast<std::size_t>(i)], i);
    }
}

TEST(ThreadPool, ManyWorkersRunEveryTaskOnce)
{
    constexpr int kTasks = 2000;
    std::vector<std::atomic<int>> runs(kTasks);
    const auto done = std::make_shared<CountdownEvent>(kTasks);
    ThreadPool pool(4);
    // Queued from several threads at once.
    std::vector<std::thread> producers;
    for (int p = 0; p < 4; ++p) {
        producers.emplace_back([p, &pool, &runs, done] {
            for (int i = p; i < kTasks; i += 4) {
                pool.execute([i, &runs, done] {
                    ++runs[static_cast<std::size_t>(i)];
                    done->count_down();
                });
            }
        });
    }
    for (auto& producer : producers) {
        producer.join();
    }
    ASSERT_TRUE(countsDown(done));
    for (const auto& count : runs) {
        EXPECT_EQ(count.load(), 1);
    }
}

TEST(ThreadPool, TaskMayQueueAnotherOnItsOwnPool)
{
    const auto done = std::make_shared<CountdownEvent>(1);
    ThreadPool pool(1);
    pool.execute([&pool, done] { pool.execute([done] { done->count_down(); }); });
    ASSERT_TRUE(countsDown(done));
}

TEST(ThreadPool, DestructionFinishesTheRunningTaskAndDropsTheQueue)
{
    Gate gate;
    const auto started = std::make_shared<CountdownEvent>(1);
    std::atomic<bool> firstFinished{false};
    std::atomic<bool> queuedRan{false};
    const Witness witness = std::make_shared<int>();

    auto pool = std::make_unique<ThreadPool>(1);
    pool->execute([&gate, &firstFinished, started] {
        started->count_down();
        gate.pass();
        firstFinished = true;
    });
    for (int i = 0; i < 2; ++i) {
        pool->execute([witness, &queuedRan] { queuedRan = true; });
    }
    ASSERT_TRUE(countsDown(started));

    std::atomic<pid_t> destroyerTid{0};
    std::thread destroyer([&] {
        destroyerTid = static_cast<pid_t>(::syscall(SYS_gettid));
        pool.reset();
    });
    // The destructor has set the stop flag once it waits in join().
    const bool destroyerWaits =
        waitUntil([&] { return destroyerTid != 0 && isSleeping(destroyerTid); });
    EXPECT_TRUE(destroyerWaits);
    EXPECT_FALSE(firstFinished);
    gate.open();
    destroyer.join();

    EXPECT_TRUE(firstFinished);
    EXPECT_FALSE(queuedRan);
    EXPECT_EQ(witness.use_count(), 1);
}

// Builds a large pool as a user allowed only a few threads, then exits:
// 0 when the constructor threw. Workers left running would abort the process
// or hang it in the destruction of the pool's members (hence the alarm).
[[noreturn]] void buildPoolWithThreadLimit()
{
    ::alarm(20);
    const rlimit limit{4, 4};
    if (::setgid(65534) != 0 || ::setuid(65534) != 0 || ::setrlimit(RLIMIT_NPROC, &limit) != 0) {
        std::_Exit(3);
    }
    try {
        ThreadPool pool(64);
    } catch (const std::system_error&) {
        std::_Exit(0);
    }
    std::_Exit(2);
}

TEST(ThreadPoolDeathTest, WorkerThatCannotStartStopsTheOthersAndRethrows)
{
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to switch to a user with a thread limit";
    }
    EXPECT_EXIT(buildPoolWithThreadLimit(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
