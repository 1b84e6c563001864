#include "thread_pool/thread_pool.h"

#include "thread_pool/run_in_parallel.h"

#include "bootstrapper/countdown_event.h"

#include "wait_until.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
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

// Takes about `bytes` of the calling thread's stack, a block per call; the
// sum after the call keeps each block alive while the deeper ones are taken.
int takeStack(std::size_t bytes)
{
    volatile char block[64 * 1024] = {};
    block[bytes % sizeof block] = 1;
    if (bytes <= sizeof block) {
        return block[0];
    }
    return takeStack(bytes - sizeof block) + block[bytes % sizeof block];
}

// macOS would give these threads 512 KiB: 6 MiB of stack would crash there.
TEST(ThreadPool, WorkersHaveTheProgramsStackOnEverySystem)
{
    const auto done = std::make_shared<CountdownEvent>(1);
    std::atomic<int> sum{0};
    ThreadPool pool(1);
    pool.execute([done, &sum] {
        sum = takeStack(6 << 20);
        done->count_down();
    });
    ASSERT_TRUE(countsDown(done));
    EXPECT_GT(sum.load(), 0);
}

TEST(RunInParallel, RunsEveryItemOnceAndReturnsWhenAllHaveFinished)
{
    for (const std::size_t items : {std::size_t(0), std::size_t(1), std::size_t(500)}) {
        std::vector<std::atomic<int>> runs(items);
        std::atomic<std::size_t> finished{0};
        int waited = 0;
        runInParallel(
            items, 3,
            [&](std::size_t i) {
                ++runs[i];
                ++finished;
            },
            std::chrono::milliseconds(1), [&] { ++waited; });
        EXPECT_EQ(finished.load(), items) << "every job done before it returns";
        for (const auto& count : runs) {
            EXPECT_EQ(count.load(), 1);
        }
        EXPECT_GE(waited, 1) << "once at the end at least";
    }
}

TEST(RunInParallel, TheCallerIsCalledWhileJobsRun)
{
    // The job ends only once the caller has been called meanwhile: progress
    // is shown during the work, not only after it.
    std::atomic<int> waited{0};
    bool seen = false;
    runInParallel(
        1, 1, [&](std::size_t) { seen = waitUntil([&] { return waited.load() >= 2; }); },
        std::chrono::milliseconds(1), [&] { ++waited; });
    EXPECT_TRUE(seen);
}

}  // namespace
