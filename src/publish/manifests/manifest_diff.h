#pragma once

#include "bootstrapper/manifest.h"

#include <QString>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// What an update from one manifest to the next costs a client. Pure
// functions; any thread.
namespace publish {

struct DiffEntry {
    std::string path;        // relative, UTF-8
    std::uint64_t size = 0;  // in the new manifest (in the old one for removed files)
};

struct ManifestDiff {
    std::vector<DiffEntry> added;
    std::vector<DiffEntry> changed;  // digest differs
    std::vector<DiffEntry> removed;
    // What an up-to-date install of the old manifest downloads: the sizes of
    // the added and changed files. A file the client keeps costs nothing.
    std::uint64_t downloadBytes = 0;
};

// Both manifests read with the root "" (relative paths).
ManifestDiff diffManifests(const RuntimeManifest& before, const RuntimeManifest& after);

// A platform other than the client's that was added, removed or changed:
// its files as a diff from nothing, to nothing, or from the old one.
struct PlatformDiff {
    enum class Change { Added, Removed, Changed };
    QString platform;
    Change change = Change::Changed;
    ManifestDiff files;
};

// Every platform but the client's (config::kPlatformKey) that differs in its
// files, in key order; a platform whose files are the same is left out.
std::vector<PlatformDiff> diffPlatforms(const std::map<QString, RuntimeManifest>& before,
                                        const std::map<QString, RuntimeManifest>& after);

namespace diff_text {
// One line per file of the client's platform ("added   bin/java  1234
// bytes"), its summary line, then a line per other platform that differs.
QString report(const ManifestDiff& diff, const std::vector<PlatformDiff>& platforms = {});
}  // namespace diff_text

}  // namespace publish
