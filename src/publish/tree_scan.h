#pragma once

#include "publish/diagnostics.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// The walk of a runtime folder before it is published. Any thread.
namespace publish {

enum class EntryKind {
    Folder,
    File,
    Link,         // not followed
    LinkOutside,  // followed, and its target is outside the tree
    LinkBroken,   // followed, and there is nothing at its target
    LinkLoop,     // followed, and its target holds the link itself
    Pipe,
    Socket,
    Device,
    OtherSpecial,
};

struct TreeEntry {
    std::string path;  // relative, '/' between names; the names' bytes as on disk
    EntryKind kind = EntryKind::File;
    bool executable = false;  // File: its owner may run it
    std::uint64_t size = 0;   // File: as the walk saw it
};

struct TreeScan {
    std::filesystem::path root;      // the folder itself, links resolved
    std::vector<TreeEntry> entries;  // in walk order, parents before children
    std::vector<Problem> errors;     // folders or entries the walk could not read
};

// Every entry below root (not root itself). With followLinks a link inside
// the tree is walked as what it points at; otherwise it is one Link entry.
TreeScan scanTree(const std::filesystem::path& root, bool followLinks);

// The path of an entry on disk.
std::filesystem::path entryPath(const TreeScan& scan, const std::string& relative);

}  // namespace publish
