#pragma once

#include "bootstrapper/jvm_file.h"

#include <filesystem>
#include <optional>
#include <system_error>

struct RemovalFailure {
    std::error_code error;
    std::filesystem::path path;
};

// Deletes every regular file under root that files does not list, then every
// folder that directories does not list and that holds no listed file,
// deepest first. Stops at the first failure and returns it. Any thread.
std::optional<RemovalFailure> removeForeignEntries(const std::filesystem::path& root,
                                                   const FileTable& files,
                                                   const DirectorySet& directories);
