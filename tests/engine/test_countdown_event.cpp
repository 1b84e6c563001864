#include "bootstrapper/countdown_event.h"

#include "wait_until.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

constexpr auto kHang = kHangLimit;

TEST(CountdownEvent, ZeroNeverBlocks)
{
    const auto event = std::make_shared<CountdownEvent>(0);
    EXPECT_EQ(waitAsync(event).wait_for(kHang), std::future_status::ready);
}

TEST(CountdownEvent, ReleasesEveryWaiterOnlyAtZero)
{
    const auto event = std::make_shared<CountdownEvent>(3);
    std::vector<std::future<void>> waiters;
    for (int i = 0; i < 3; ++i) {
        waiters.push_back(waitAsync(event));
    }
    std::thread([event] { event->count_down(); }).join();
    std::thread([event] { event->count_down(); }).join();
    // Still one unit to go: a short look is enough, a wrong release is final.
    for (auto& waiter : waiters) {
        EXPECT_EQ(waiter.wait_for(50ms), std::future_status::timeout);
    }
    std::thread([event] { event->count_down(); }).join();
    for (auto& waiter : waiters) {
        EXPECT_EQ(waiter.wait_for(kHang), std::future_status::ready);
    }
}

TEST(CountdownEvent, ConcurrentCountDownsReachZeroExactlyOnce)
{
    constexpr int kUnits = 1000;
    const auto event = std::make_shared<CountdownEvent>(kUnits);
    auto waiter = waitAsync(event);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([event] {
            for (int i = 0; i < kUnits / 4; ++i) {
                event->count_down();
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(waiter.wait_for(kHang), std::future_status::ready);
}

TEST(CountdownEvent, CountDownsBeforeWaitAreSeen)
{
    const auto event = std::make_shared<CountdownEvent>(2);
    event->count_down();
    event->count_down();
    EXPECT_EQ(waitAsync(event).wait_for(kHang), std::future_status::ready);
}

TEST(CountdownEvent, CountDownAtZeroChangesNothing)
{
    for (const std::size_t initial : {std::size_t{0}, std::size_t{1}}) {
        SCOPED_TRACE(initial);
        const auto event = std::make_shared<CountdownEvent>(initial);
        for (std::size_t i = 0; i < initial + 2; ++i) {
            event->count_down();
        }
        // Had the count wrapped below zero, these waits would block.
        EXPECT_EQ(waitAsync(event).wait_for(kHang), std::future_status::ready);
        EXPECT_EQ(waitAsync(event).wait_for(kHang), std::future_status::ready);
    }
}

}  // namespace
