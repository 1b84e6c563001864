#include "utils/install_root.h"

#include "build_config.h"

#include <cstdlib>
#include <fstream>
#include <string>
#include <system_error>

namespace fs = std::filesystem;

namespace utils {

fs::path getHomeDir()
{
    const char* home = std::getenv("HOME");
    const fs::path homeDir = (home != nullptr && *home != '\0') ? fs::path(home) : fs::path(".");
    const fs::path defaultRoot = homeDir / "Library/Application Support/vellquarn";

    // A marker whose status cannot be read (no search permission above it)
    // counts as absent, like a missing one.
    const fs::path marker = defaultRoot / ".install_dir";
    std::error_code error;
    if (!fs::is_regular_file(marker, error)) {
        return defaultRoot;
    }
    std::ifstream in(marker, std::ios::binary);
    if (!in) {
        return defaultRoot;
    }
    // Taken byte for byte: a trailing carriage return stays part of the path.
    std::string line;
    std::getline(in, line);
    if (line.empty()) {
        return defaultRoot;
    }
    return fs::path(line);
}

const char* getJdk()
{
    return config::kPlatformKey;
}

}  // namespace utils
