#pragma once

#include <filesystem>

class Bootstrapper;

// Makes the runtime executable, clears its quarantine attributes, starts it
// and ends the process with status 0. Reports on failure. Worker thread.
[[noreturn]] void launchRuntime(Bootstrapper& bootstrapper, const std::filesystem::path& installRoot,
                                const std::filesystem::path& runtimeDir);
