#pragma once

// The run holds every file that waits for its download open until the
// download ends, so a runtime of a few hundred files needs more open files
// than a Mac allows an application by default (256). Any thread; before the
// files are opened.
namespace utils {

// Raises this process's soft limit on open files as far as the system
// allows: to the hard limit, or where that is refused (macOS takes no more
// than its per-process maximum, 10240), to that maximum. Silently leaves
// the limit as it is when it cannot be raised.
void raiseOpenFileLimit();

}  // namespace utils
