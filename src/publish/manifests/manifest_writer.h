#pragma once

#include "utils/digest.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Manifests (publish/manifests): writing one from a hashed tree (URLs, the
// other platforms kept), comparing two releases, and reading the objects a
// manifest lists. The bytes it writes are what the engine's reader reads.
//
// The runtime manifest as the engine's reader reads it (bootstrapper/manifest):
// an object of platform keys; in a platform's folder object a member whose
// name starts with "/" is a subfolder, any other member a file given as
// [md5 as lowercase hex, size, URL]. Pure functions; any thread.
namespace publish {

namespace manifest_text {
QString baseUrlInvalid();
QString baseUrlNotHttps();
QString baseUrlHasQuery();
QString baseUrlNamesFallback();
QString notAnObject();
// Writing over output without --into would drop the other platforms it holds.
QString wouldDropPlatforms(const QStringList& platforms, const QString& output);
QString replaceWithInto();
// "out.json: 326 files in 40 folders, 85123456 bytes"
QString written(const QString& path, std::size_t files, std::size_t folders, std::uint64_t bytes);
}  // namespace manifest_text

// The problem with a base URL, if any: it must be an absolute https URL
// without query or fragment, on another host than fallbackHost (host or
// host:port; any port of that host is refused). Clients that use the fallback
// rewrite the primary host's name to the fallback's, never the other way: a
// base URL on the fallback sends every client there.
std::optional<QString> baseUrlProblem(const QString& baseUrl, const QString& fallbackHost);

// The base URL, fully encoded and ending with "/".
QString normalisedBaseUrl(const QString& baseUrl);

// Base URL + the relative path with each name percent-encoded as UTF-8
// (everything but letters, digits and "-._~").
QString fileUrl(const QString& normalisedBase, const std::string& relativePath);

struct ManifestFile {
    std::string path;  // relative, UTF-8, '/' between names
    utils::Md5Digest md5{};
    std::uint64_t size = 0;
    QString url;
};

// The platform's folder object: a folder key for each of folders (relative
// paths, empty folders included) and for each folder that holds a file.
QJsonObject platformObject(const std::vector<std::string>& folders,
                           const std::vector<ManifestFile>& files);

// The manifest text with the platform's member replaced and every other
// member of existing kept. Deterministic: keys in byte order of their UTF-8,
// four-space indentation, each file on one line, and a final newline.
QByteArray manifestText(const QJsonObject& existing, const QJsonObject& platform);

// Any JSON value in the same deterministic form; nested objects and arrays
// indented from the given depth.
QByteArray formatJson(const QJsonValue& value, int depth = 0);

}  // namespace publish
