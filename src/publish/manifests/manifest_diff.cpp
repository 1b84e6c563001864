#include "publish/manifests/manifest_diff.h"

#include "utils/path_text.h"

#include "publish/common/diagnostics.h"
#include "publish/common/progress.h"

#include <QStringList>

namespace publish {

ManifestDiff diffManifests(const RuntimeManifest& before, const RuntimeManifest& after)
{
    ManifestDiff diff;
    for (const auto& [path, file] : after.files) {
        const auto old = before.files.find(path);
        if (old == before.files.end()) {
            diff.added.push_back({utils::pathToUtf8(path), file.size});
            diff.downloadBytes += file.size;
        } else if (old->second.md5 != file.md5) {
            // The bootstrapper keeps a file by its digest alone.
            diff.changed.push_back({utils::pathToUtf8(path), file.size});
            diff.downloadBytes += file.size;
        }
    }
    for (const auto& [path, file] : before.files) {
        if (after.files.count(path) == 0) {
            diff.removed.push_back({utils::pathToUtf8(path), file.size});
        }
    }
    return diff;
}

namespace diff_text {

QString report(const ManifestDiff& diff)
{
    QString text;
    const auto list = [&text](const char* what, const std::vector<DiffEntry>& entries,
                              bool withSize) {
        for (const DiffEntry& entry : entries) {
            text += QLatin1String(what) + QLatin1Char(' ') + displayName(entry.path);
            if (withSize) {
                text += QStringLiteral("  %1 bytes").arg(entry.size);
            }
            text += QLatin1Char('\n');
        }
    };
    list("added  ", diff.added, true);
    list("changed", diff.changed, true);
    list("removed", diff.removed, false);
    text += QStringLiteral(
                "%1 added, %2 changed, %3 removed; an up-to-date install downloads "
                "%4 bytes (%5)\n")
                .arg(diff.added.size())
                .arg(diff.changed.size())
                .arg(diff.removed.size())
                .arg(diff.downloadBytes)
                .arg(megabytes(diff.downloadBytes));
    return text;
}

}  // namespace diff_text

}  // namespace publish
