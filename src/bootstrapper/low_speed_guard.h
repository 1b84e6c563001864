#pragma once

#include <QtGlobal>

// Cuts off a trickle: a transfer that brings a byte every few seconds never
// lets an idle limit fire. Like curl's --speed-limit/--speed-time, a transfer
// that brings fewer than minimumBytes in a window is too slow. The caller
// ends each window (a timer) and adds what arrives; the limits are in
// transfer_policy.h. One thread.
class LowSpeedGuard {
public:
    explicit LowSpeedGuard(qint64 minimumBytes) : minimum(minimumBytes) {}

    void add(qint64 bytes) { received += bytes; }

    // Ends a window: true when it brought fewer than the minimum.
    bool windowTooSlow()
    {
        const bool slow = received - receivedAtWindowStart < minimum;
        receivedAtWindowStart = received;
        return slow;
    }

private:
    qint64 minimum;
    qint64 received = 0;
    qint64 receivedAtWindowStart = 0;
};
