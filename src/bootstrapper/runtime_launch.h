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

// The program that clears the runtime's extended attributes: "xattr" found on
// the search path unless the platform names its own (src/main/platform_*).
// Main thread, before the sequence starts; program must outlive the process.
void useQuarantineTool(const char* program);

// The texts this step reports. Any thread.
namespace launch_text {

std::wstring quarantineFailed();
std::wstring startFailed();
std::wstring startFailed(const QString& reason);

}  // namespace launch_text
