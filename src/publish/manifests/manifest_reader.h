#pragma once

#include "bootstrapper/manifest.h"
#include "publish/common/diagnostics.h"
#include "publish/common/result.h"
#include "utils/digest.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <filesystem>
#include <map>
#include <vector>

// The one reader of manifests for every command (diff, prune, check,
// manifest --into), so that one manifest gets one verdict and one message
// wherever it is given. Each platform is read by the engine's own reader,
// what a client accepts; before that, every platform is walked with the
// strictness the tool needs, and the first thing wrong is named in the
// operator's terms with its place in the manifest ("osx-x64/bin/java").
// Pure functions, but for reading the file; any thread.
namespace publish {

namespace reader_text {
QString notJson(const QString& error, qint64 offset);
QString tooLarge(qint64 limit);
QString noClientPlatform();
QString notAPlatform(const QString& where);
QString folderNotAnObject(const QString& where);
QString notAFileEntry(const QString& where);
QString badDigest(const QString& where);
QString badSize(const QString& where);
QString leadsOut(const QString& where);
QString emptyName(const QString& where);
QString invalidUrl(const QString& where, const QString& url);
QString clientRefuses(const QString& clientText);
}  // namespace reader_text

// A file entry as it stands in the manifest, the second entry of a path too.
struct ListedEntry {
    utils::Md5Digest md5{};
    QString url;  // as written
};

struct ManifestContents {
    QJsonObject document;  // every platform, as read
    // Each platform as a client reads it, with the root "" (relative paths).
    std::map<QString, RuntimeManifest> platforms;
    std::vector<ListedEntry> entries;  // every file entry of every platform
};

// Whether the manifest must hold the client's platform (config::kPlatformKey):
// a release clients install does; a manifest whose other platforms are kept,
// or whose objects are kept, need not.
enum class ClientPlatform { Required, Optional };

// The contents, or the one line saying what makes the text unusable.
Result<ManifestContents, QString> readManifestText(const QByteArray& text, ClientPlatform client);

struct ManifestRefusal {
    Problem problem;                // names the file
    int status = kExitCheckFailed;  // kExitUsageOrIo when it could not be read at all
};

Result<ManifestContents, ManifestRefusal> readManifestFile(const std::filesystem::path& path,
                                                           ClientPlatform client);

// The platforms other than the client's that the text names, as far as it
// is a JSON object at all (none otherwise), in key order.
std::vector<QString> otherPlatforms(const QByteArray& text);

}  // namespace publish
