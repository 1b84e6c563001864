#pragma once

#include <filesystem>

// Where the runtime lives. Any thread; the environment is read on each call.
namespace utils {

std::filesystem::path getHomeDir();
const char* getJdk();

}  // namespace utils
