#pragma once

#include "bootstrapper/jvm_file.h"

#include <filesystem>

class Bootstrapper;
class CountdownEvent;
class ThreadPool;

// Keeps an intact file (counting it down at once), or empties it and hands a
// download task to the pool. Reports on failure. Worker thread.
void prepareFile(Bootstrapper& bootstrapper, ThreadPool& pool, CountdownEvent& done,
                 const std::filesystem::path& path, const JvmFile& file);
