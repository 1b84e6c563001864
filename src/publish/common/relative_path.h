#pragma once

#include <string>

// The parts of a relative path of the runtime tree ('/' between names, the
// names' bytes). Pure functions; any thread.
namespace publish {

// "a/b" for "a/b/c"; empty for a name at the top.
std::string parentOf(const std::string& path);
// "c" for "a/b/c".
std::string nameOf(const std::string& path);

}  // namespace publish
