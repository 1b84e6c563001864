#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>

// Lets one thread wait until a known number of units have been confirmed.
// count_down() and wait() may be called from any thread.
class CountdownEvent {
public:
    explicit CountdownEvent(std::size_t count);
    CountdownEvent(const CountdownEvent&) = delete;
    CountdownEvent& operator=(const CountdownEvent&) = delete;

    void count_down();
    void wait();

private:
    std::mutex mutex;
    std::condition_variable condition;
    std::size_t count;
};
