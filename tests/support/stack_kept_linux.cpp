#include "stack_kept.h"

#include "utils/stack_thread.h"

#include <pthread.h>

#include <cstdint>

namespace {
// Large enough that no runtime enlarges it.
constexpr std::size_t kProbeStackBytes = std::size_t{16} << 20;
}  // namespace

std::size_t stackKeptBySystem()
{
    std::size_t kept = 0;
    utils::StackThread(
        [&kept] {
            pthread_attr_t attributes;
            if (::pthread_getattr_np(::pthread_self(), &attributes) != 0) {
                return;
            }
            void* lowest = nullptr;
            std::size_t size = 0;
            ::pthread_attr_getstack(&attributes, &lowest, &size);
            ::pthread_attr_destroy(&attributes);
            const char here = 0;
            const std::uintptr_t usable =
                reinterpret_cast<std::uintptr_t>(&here) - reinterpret_cast<std::uintptr_t>(lowest);
            kept = kProbeStackBytes - static_cast<std::size_t>(usable);
        },
        kProbeStackBytes)
        .join();
    return kept;
}
