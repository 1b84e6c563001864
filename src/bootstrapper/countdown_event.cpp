#include "bootstrapper/countdown_event.h"

CountdownEvent::CountdownEvent(std::size_t initialCount) : count(initialCount)
{
}

void CountdownEvent::count_down()
{
    std::lock_guard<std::mutex> lock(mutex);
    // One call too many is outside the contract: the waiters were released
    // when the count reached zero, so it stays there and nobody is woken.
    if (count == 0) {
        return;
    }
    --count;
    if (count == 0) {
        condition.notify_all();
    }
}

void CountdownEvent::wait()
{
    std::unique_lock<std::mutex> lock(mutex);
    condition.wait(lock, [this] { return count == 0; });
}
