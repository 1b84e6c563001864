#pragma once

#include "bootstrapper/manifest.h"

#include <QString>

#include <cstdint>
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

namespace diff_text {
// One line per file ("added   bin/java  1234 bytes"), then the summary line.
QString report(const ManifestDiff& diff);
}  // namespace diff_text

}  // namespace publish
