/*
 * Reads a Cache-Control header into two facts: whether a cache must revalidate, and the largest
 * max-age or s-maxage given. It then judges them against kManifestMaxAgeS for the manifest and
 * kObjectMaxAgeS for content-addressed objects. parse does the reading, and manifestCacheWarning
 * and keptForLong each call it once. The cache_text functions word the findings, and isObjectUrl
 * tells whether a URL's path ends in a digest's object name.
 */
#include "publish/hosts/cache_headers.h"

#include "publish/store/objects.h"

#include <QList>

#include <algorithm>

namespace publish {

namespace {

struct Directives {
    bool revalidate = false;  // no-cache or no-store
    std::optional<qint64> maxAge;
};

// The larger of max-age and s-maxage counts: a shared cache (a CDN) takes
// s-maxage, a private one max-age.
Directives parse(const QByteArray& cacheControl)
{
    Directives directives;
    // Directives are split on commas without regard to quotes, and names are compared in lower
    // case. Example: "public, Max-Age=600, s-maxage=86400" gives maxAge 86400 and revalidate
    // false.
    for (const QByteArray& item : cacheControl.split(',')) {
        const auto equals = item.indexOf('=');
        const QByteArray name = (equals < 0 ? item : item.left(equals)).trimmed().toLower();
        if (name == "no-cache" || name == "no-store") {
            directives.revalidate = true;
        } else if ((name == "max-age" || name == "s-maxage") && equals >= 0) {
            bool number = false;
            // Quotes are dropped, so max-age="60" reads as 60. A value that is not a whole number
            // is skipped and leaves maxAge as it was.
            const qint64 seconds =
                item.mid(equals + 1).trimmed().replace('"', "").toLongLong(&number);
            if (number) {
                // value_or(0) makes a negative value count as 0 once any max-age is present:
                // "max-age=-5" gives maxAge 0.
                directives.maxAge = std::max(directives.maxAge.value_or(0), seconds);
            }
        }
    }
    return directives;
}

}  // namespace

namespace cache_text {

QString manifestNotRevalidated(const QByteArray& cacheControl)
{
    const QString sent = cacheControl.isEmpty() ? QStringLiteral("served without Cache-Control")
                                                : QStringLiteral("served with Cache-Control: ") +
                                                      QString::fromLatin1(cacheControl);
    return sent + QStringLiteral(
                      ": a cache may go on serving the old release after an upload "
                      "(send no-cache)");
}

QString objectsNotKept(std::uint64_t count, std::uint64_t objects, const QString& example,
                       const QByteArray& cacheControl)
{
    return QStringLiteral(
               "note: %1 of %2 content-addressed objects are served without a long max-age "
               "(%3: %4): caches ask again for what never changes")
        .arg(count)
        .arg(objects)
        .arg(example, cacheControl.isEmpty()
                          ? QStringLiteral("no Cache-Control")
                          : QStringLiteral("Cache-Control: ") + QString::fromLatin1(cacheControl));
}

}  // namespace cache_text

std::optional<QString> manifestCacheWarning(const QByteArray& cacheControl)
{
    const Directives directives = parse(cacheControl);
    // no-cache or no-store passes whatever max-age says. A header with neither and with no
    // max-age, including an empty header, warns. Example: max-age=300 passes, max-age=301 warns.
    if (directives.revalidate || (directives.maxAge && *directives.maxAge <= kManifestMaxAgeS)) {
        return std::nullopt;
    }
    return cache_text::manifestNotRevalidated(cacheControl);
}

bool keptForLong(const QByteArray& cacheControl)
{
    const Directives directives = parse(cacheControl);
    // Example: max-age=604800 counts as long and 604799 does not. no-store beside any max-age
    // never counts.
    return !directives.revalidate && directives.maxAge && *directives.maxAge >= kObjectMaxAgeS;
}

bool isObjectUrl(const QUrl& url, const utils::Md5Digest& md5)
{
    // The leading slash makes the match start at a path separator, so a longer name that merely
    // ends in the same characters does not match. Hex in either case matches.
    const QString name = QLatin1Char('/') + QString::fromStdString(objectName(md5));
    return url.path().endsWith(name, Qt::CaseInsensitive);
}

}  // namespace publish
