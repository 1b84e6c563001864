// Thread pool and thread stack cases that watch threads through Linux's
// /proc and thread ids.
#include "thread_pool/thread_pool.h"
#include "utils/stack_thread.h"

#include "bootstrapper/countdown_event.h"

#include "wait_until.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

namespace {

using Witness = std::shared_ptr<int>;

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

// Builds a large pool as a user allowed only a few threads (Linux counts
// threads against RLIMIT_NPROC; macOS counts processes), then exits:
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

// The stack size the calling thread was started with.
std::size_t ownStackSize()
{
    pthread_attr_t attributes;
    if (::pthread_getattr_np(::pthread_self(), &attributes) != 0) {
        return 0;
    }
    std::size_t size = 0;
    ::pthread_attr_getstacksize(&attributes, &size);
    ::pthread_attr_destroy(&attributes);
    return size;
}

// Linux gives 8 MiB by default too: only a size other than the default shows
// that the one asked for is the one given. (ThreadSanitizer enlarges stacks
// below some 900 KB to hold its own state.)
TEST(StackThread, GetsTheStackSizeItAsksFor)
{
    for (const std::size_t asked : {std::size_t{3} << 20, utils::kThreadStackBytes}) {
        SCOPED_TRACE(asked);
        std::size_t given = 0;
        utils::StackThread([&given] { given = ownStackSize(); }, asked).join();
        EXPECT_EQ(given, asked);
    }
}

}  // namespace
