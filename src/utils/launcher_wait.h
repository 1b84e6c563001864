#pragma once

// Start-up wait: removes the file named by VQN_BOOTSTRAPPER (the program that
// started us), trying for about a second. Main thread, before other threads.
namespace utils {

void waitForLauncher();

}  // namespace utils
