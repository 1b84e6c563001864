#pragma once

#include "publish/common/diagnostics.h"

#include <QByteArray>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

// The walk of a runtime folder before it is published. Any thread.
namespace publish {

enum class EntryKind {
    Folder,
    File,
    Link,         // not followed; its target is inside the tree
    LinkOutside,  // its target is outside the tree
    LinkBroken,   // there is nothing at its target
    LinkLoop,     // its target is a folder that holds the link itself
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
// A link that leads outside, nowhere or into a loop is one entry either way.
TreeScan scanTree(const std::filesystem::path& root, bool followLinks);

// The path of an entry on disk.
std::filesystem::path entryPath(const TreeScan& scan, const std::string& relative);

struct HeadsRead {
    std::map<std::string, QByteArray> heads;  // by path
    std::vector<Problem> errors;              // files that could not be read
};

// The first size bytes (fewer when shorter) of each of the paths that the
// scan found as a file.
HeadsRead readHeads(const TreeScan& scan, const std::vector<std::string>& paths, int size);

}  // namespace publish
