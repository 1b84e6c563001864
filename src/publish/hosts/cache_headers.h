#pragma once

#include "utils/digest.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <optional>

// What the hosts' Cache-Control headers let a cache (a CDN in front of a
// host) do with a release. Pure functions; any thread.
namespace publish {

// A few minutes: the longest a cache may keep the manifest without asking
// again, so that a new release reaches every client soon.
inline constexpr qint64 kManifestMaxAgeS = 300;
// The shortest max-age that counts as long for a content-addressed object,
// whose bytes never change under its name.
inline constexpr qint64 kObjectMaxAgeS = 7 * 24 * 3600;

namespace cache_text {
QString manifestNotRevalidated(const QByteArray& cacheControl);
QString objectsNotKept(std::uint64_t count, std::uint64_t objects, const QString& example,
                       const QByteArray& cacheControl);
}  // namespace cache_text

// A warning when a cache may keep serving an old manifest for longer than a
// few minutes; nothing when the header says no-cache (or no-store, or a
// short max-age).
std::optional<QString> manifestCacheWarning(const QByteArray& cacheControl);

// True when the header lets caches keep a response for at least
// kObjectMaxAgeS.
bool keptForLong(const QByteArray& cacheControl);

// True when the URL's path ends in the object name of the digest
// (ab/abcdef..., as manifest --objects writes it).
bool isObjectUrl(const QUrl& url, const utils::Md5Digest& md5);

}  // namespace publish
