#pragma once

#include "bootstrapper/jvm_file.h"

#include <filesystem>
#include <string>

class Bootstrapper;
class CountdownEvent;
class ThreadPool;

// Keeps an intact file (counting it down at once), or puts a new empty file
// in its place and hands a download task to the pool. Reports on failure.
// Worker thread.
void prepareFile(Bootstrapper& bootstrapper, ThreadPool& pool, CountdownEvent& done,
                 const std::filesystem::path& path, const JvmFile& file);

// The texts this step reports, each naming the local file. Any thread.
namespace download_text {

std::wstring failedToOpenForReading(const std::filesystem::path& path);
std::wstring failedToOpen(const std::filesystem::path& path);
std::wstring failedToReset(const std::filesystem::path& path);
std::wstring networkError(const std::filesystem::path& path);

}  // namespace download_text
