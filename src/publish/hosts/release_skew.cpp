/*
 * Turns the differences between the primary's manifest and another host's into failure rows: one
 * per file added, changed or removed, each with a reason naming the primary host and, where the
 * other host lists the file, its URL there.
 */
#include "publish/hosts/release_skew.h"

#include "publish/common/diagnostics.h"
#include "publish/manifests/manifest_diff.h"
#include "utils/path_text.h"

#include <algorithm>

namespace publish {

std::vector<CheckFailure> releaseSkew(const RuntimeManifest& primary, const RuntimeManifest& other,
                                      const QString& primaryHost)
{
    const ManifestDiff diff = diffManifests(primary, other);
    std::vector<CheckFailure> skew;
    // The three kinds are walked in turn and then sorted together, so the kind order is not kept
    // in the result.
    for (const auto& [entries, reason] :
         {std::pair{&diff.added, check_text::skewAdded(primaryHost)},
          std::pair{&diff.changed, check_text::skewChanged(primaryHost)},
          std::pair{&diff.removed, check_text::skewRemoved(primaryHost)}}) {
        for (const DiffEntry& entry : *entries) {
            // Where a client of this host would get the file; a file it
            // lacks has no URL here.
            const auto listed = other.files.find(utils::pathFromUtf8(entry.path));
            skew.push_back(
                {displayName(entry.path), reason,
                 listed == other.files.end() ? QString() : listed->second.url.toString()});
        }
    }
    // Paths come from the diff as text, so the order is that of the display names' strings.
    std::sort(skew.begin(), skew.end(),
              [](const CheckFailure& a, const CheckFailure& b) { return a.path < b.path; });
    return skew;
}

}  // namespace publish
