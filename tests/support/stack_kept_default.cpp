#include "stack_kept.h"

// macOS: a thread's stack size is all stack.
std::size_t stackKeptBySystem()
{
    return 0;
}
