#pragma once

#include "publish/common/diagnostics.h"

#include <QString>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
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
QString noObjects();
QString notAnAge();
// "removed 3 objects, 1234 bytes; 120 kept" (or "would remove"); with an
// age given (as the operator wrote it), "124 kept: 120 listed, 4 newer
// than 1d".
QString summary(std::size_t removed, std::uint64_t bytes, std::size_t listed, std::size_t recent,
                const QString& age, bool dryRun);
}  // namespace prune_text

struct PruneResult {
    std::vector<std::string> removed;  // object names, sorted (listed only, with dryRun)
    std::uint64_t removedBytes = 0;
    std::size_t kept = 0;    // objects that a manifest lists
    std::size_t recent = 0;  // objects no manifest lists, kept as written recently
    // The store or a folder of it that could not be read (or the store is a
    // link): what it holds cannot be told, so nothing was removed.
    std::vector<Problem> unreadable;
    std::vector<Problem> errors;  // objects that stayed; the others went
    bool sharesNothing = false;   // set when nothing was removed for that reason
    bool noObjects = false;       // no object at all: not a store, nothing removed
};

// Removes (with dryRun: lists) every object of the store whose name is not in
// referenced; an object that is a link goes as the object it stands for
// (the link, never what it leads to). The store's path may end in '/' or
// '/.'. An object modified after keepWrittenAfter stays, listed or not: a
// client may still be installing the release before, or a manifest run be
// storing the next one. When the store holds objects but none that
// referenced names, the manifests are taken for another store's, and when
// it holds no object at all, the folder for something else than a store:
// nothing is removed.
PruneResult pruneObjects(
    const std::filesystem::path& store, const std::set<std::string>& referenced, bool dryRun,
    std::optional<std::chrono::system_clock::time_point> keepWrittenAfter = std::nullopt);

}  // namespace publish
