#pragma once

// Ends the process at once: no exit handlers, no static destructors, so
// threads that are still running or parked cannot touch destroyed objects.
namespace utils {

[[noreturn]] void exitNow(int status);

}  // namespace utils
