#pragma once

#include <filesystem>
#include <string>

class Bootstrapper;
class QString;

// Makes the runtime executable, clears its quarantine attributes, starts it
// and ends the process with status 0. Reports on failure. Worker thread.
[[noreturn]] void launchRuntime(Bootstrapper& bootstrapper,
                                const std::filesystem::path& installRoot,
                                const std::filesystem::path& runtimeDir);

// The texts this step reports. Any thread.
namespace launch_text {

std::wstring quarantineFailed();
std::wstring startFailed();
std::wstring startFailed(const QString& reason);

}  // namespace launch_text
