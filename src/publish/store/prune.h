#pragma once

#include "publish/common/diagnostics.h"

#include <QString>

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

// Removing the objects no release needs from the content-addressed store.
// The store may hold anything, put there by anyone who can write to it:
// only regular files and links named as objects (objectName) count and are
// removed, links are never followed, and nothing outside the store is
// touched. One thread.
namespace publish {

namespace prune_text {
QString noSharedObject();
// "removed 3 objects, 1234 bytes; 120 kept" (or "would remove")
QString summary(std::size_t removed, std::uint64_t bytes, std::size_t kept, bool dryRun);
}  // namespace prune_text

struct PruneResult {
    std::vector<std::string> removed;  // object names, sorted (listed only, with dryRun)
    std::uint64_t removedBytes = 0;
    std::size_t kept = 0;  // objects that a manifest lists
    // The store or a folder of it that could not be read (or the store is a
    // link): what it holds cannot be told, so nothing was removed.
    std::vector<Problem> unreadable;
    std::vector<Problem> errors;  // objects that stayed; the others went
    bool sharesNothing = false;   // set when nothing was removed for that reason
};

// Removes (with dryRun: lists) every object of the store whose name is not in
// referenced; an object that is a link goes as the object it stands for
// (the link, never what it leads to). The store's path may end in '/' or
// '/.'. When the store holds objects but none that referenced names, the
// manifests are taken for another store's and nothing is removed.
PruneResult pruneObjects(const std::filesystem::path& store,
                         const std::set<std::string>& referenced, bool dryRun);

}  // namespace publish
