#pragma once

#include "bootstrapper/countdown_event.h"

#include <QCoreApplication>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <thread>

// Long enough for any machine; reached only when something hangs by mistake,
// which then fails the test instead of hanging it.
constexpr std::chrono::seconds kHangLimit{20};

// Waits until condition holds, running this thread's events meanwhile (if
// it has any); false when limit passes first.
inline bool waitUntil(const std::function<bool()>& condition,
                      std::chrono::milliseconds limit = kHangLimit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::yield();
    }
    return true;
}

// Waits for the event on a thread of its own that shares it, so that a lost
// count-down fails the test instead of hanging it.
inline std::future<void> waitAsync(const std::shared_ptr<CountdownEvent>& event)
{
    std::promise<void> released;
    std::future<void> result = released.get_future();
    std::thread([event, released = std::move(released)]() mutable {
        event->wait();
        released.set_value();
    }).detach();
    return result;
}

// True when the event reaches zero within the limit.
inline bool countsDown(const std::shared_ptr<CountdownEvent>& event,
                       std::chrono::milliseconds limit = kHangLimit)
{
    return waitAsync(event).wait_for(limit) == std::future_status::ready;
}
