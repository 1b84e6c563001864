#pragma once

#include <cstddef>

// How much of a thread's stack size the system keeps for itself, so that a
// test can give code a stack of a chosen usable size. glibc puts a thread's
// static TLS at the top of its stack (ThreadSanitizer's state alone is some
// 800 KB of it); macOS keeps thread-local storage apart. CMake picks the
// file for the system. Any thread.
std::size_t stackKeptBySystem();
