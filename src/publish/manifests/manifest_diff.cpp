#include "publish/manifests/manifest_diff.h"

#include "build_config.h"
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

std::vector<PlatformDiff> diffPlatforms(const std::map<QString, RuntimeManifest>& before,
                                        const std::map<QString, RuntimeManifest>& after)
{
    const QString client = QLatin1String(config::kPlatformKey);
    const RuntimeManifest none;
    std::map<QString, PlatformDiff> found;
    for (const auto& [platform, manifest] : after) {
        const auto old = before.find(platform);
        const bool added = old == before.end();
        found[platform] = {platform,
                           added ? PlatformDiff::Change::Added : PlatformDiff::Change::Changed,
                           diffManifests(added ? none : old->second, manifest)};
    }
    for (const auto& [platform, manifest] : before) {
        if (after.count(platform) == 0) {
            found[platform] = {platform, PlatformDiff::Change::Removed,
                               diffManifests(manifest, none)};
        }
    }
    std::vector<PlatformDiff> differing;
    for (auto& [platform, diff] : found) {
        const ManifestDiff& files = diff.files;
        const bool same = files.added.empty() && files.changed.empty() && files.removed.empty();
        if (platform != client && (diff.change != PlatformDiff::Change::Changed || !same)) {
            differing.push_back(std::move(diff));
        }
    }
    return differing;
}

namespace diff_text {

namespace {

QString counts(const ManifestDiff& diff)
{
    return QStringLiteral(
               "%1 added, %2 changed, %3 removed; an up-to-date install downloads "
               "%4 bytes (%5)")
        .arg(diff.added.size())
        .arg(diff.changed.size())
        .arg(diff.removed.size())
        .arg(diff.downloadBytes)
        .arg(megabytes(diff.downloadBytes));
}

QString platformLine(const PlatformDiff& platform)
{
    const ManifestDiff& files = platform.files;
    const auto whole = [](const char* what, const std::vector<DiffEntry>& entries) {
        std::uint64_t bytes = 0;
        for (const DiffEntry& entry : entries) {
            bytes += entry.size;
        }
        return QStringLiteral("%1: %2 files, %3")
            .arg(QLatin1String(what))
            .arg(entries.size())
            .arg(megabytes(bytes));
    };
    QString change;
    switch (platform.change) {
        case PlatformDiff::Change::Added:
            change = whole("added", files.added);
            break;
        case PlatformDiff::Change::Removed:
            change = whole("removed", files.removed);
            break;
        case PlatformDiff::Change::Changed:
            change = QStringLiteral("changed: ") + counts(files);
            break;
    }
    return QStringLiteral("platform %1 %2\n")
        .arg(displayName(platform.platform.toStdString()), change);
}

}  // namespace

QString report(const ManifestDiff& diff, const std::vector<PlatformDiff>& platforms)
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
    text += counts(diff) + QLatin1Char('\n');
    for (const PlatformDiff& platform : platforms) {
        text += platformLine(platform);
    }
    return text;
}

}  // namespace diff_text

}  // namespace publish
