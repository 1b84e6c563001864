#pragma once

#include <filesystem>
#include <system_error>

// Makes bootstrappers on one install root take turns: creates the install
// root and "<install root>/.lock", then waits for an exclusive lock on it.
// The lock is held until the process ends. Any thread.
std::error_code lockInstallRoot(const std::filesystem::path& installRoot);
