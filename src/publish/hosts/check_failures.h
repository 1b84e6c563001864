#pragma once

#include <QString>
#include <QStringList>

#include <cstddef>
#include <cstdint>

// What the check of a host finds wrong beyond a single transfer: the
// manifest, hosts its URLs name, and a release other than the primary's.
// Pure functions; any thread.
namespace publish {

namespace check_text {
QString manifestTooLarge(std::uint64_t limit);
// contentEncoding: as served; a body Qt decoded is named, since Qt 5 turns
// some bodies that do not decode into a few bytes of nothing, without error.
QString unusableManifest(const QString& readerText, const QByteArray& contentEncoding = {});
QString javaNotListed();
QString filesUnreachable(const QString& urlHost, std::uint64_t files, std::uint64_t total,
                         const QString& reason);
// urlHosts: scheme://host[:port] of the URLs, as unreachable hosts are named.
QString noUrlNamesPrimary(const QString& primaryHost, const QStringList& urlHosts);
QString noUrlNamesFallback(const QString& fallbackHost, const QString& primaryHost,
                           const QStringList& urlHosts);
QString skewChanged(const QString& primaryHost);
QString skewAdded(const QString& primaryHost);
QString skewRemoved(const QString& primaryHost);
QString skewAllowed(const QString& primaryHost, std::size_t files);
}  // namespace check_text

struct CheckFailure {
    QString path;  // relative to the runtime, or the manifest's URL path
    QString reason;
    QString url;  // the one asked for (or listed); empty when there is none
};

// Files whose URLs name a host that cannot be resolved or reached: asked
// for once, not file by file.
struct UnreachableHost {
    QString urlHost;  // as the URLs name it: scheme://host[:port]
    std::uint64_t files = 0;
    QString reason;
};

}  // namespace publish
