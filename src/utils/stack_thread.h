#pragma once

#include <pthread.h>

#include <cstddef>
#include <functional>

namespace utils {

// The stack of every thread the program starts: what Linux gives by default,
// on every system. macOS gives a secondary thread only 512 KiB.
inline constexpr std::size_t kThreadStackBytes = std::size_t{8} << 20;

// A thread with a stack of a chosen size; otherwise like std::thread: join
// or detach it before it is destroyed. Created, joined and detached on any
// thread; each object by one thread at a time.
class StackThread {
public:
    // Starts work at once. Throws std::system_error when the system cannot
    // start another thread.
    explicit StackThread(std::function<void()> work, std::size_t stackBytes = kThreadStackBytes);
    StackThread(StackThread&& other) noexcept;
    StackThread& operator=(StackThread&&) = delete;
    StackThread(const StackThread&) = delete;
    StackThread& operator=(const StackThread&) = delete;
    ~StackThread();

    void join();
    void detach();

private:
    pthread_t handle{};
    bool joinable = false;
};

}  // namespace utils
