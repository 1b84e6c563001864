/*
 * Words the findings of a host check that concern more than one transfer. These are a manifest too
 * large or unusable, no listed java program, URL hosts that cannot be reached, URLs that do not
 * name the expected host, and files that differ from the primary's release. Each function only
 * formats text from its arguments; listed shortens the list of URL hosts for the two noUrlNames
 * messages.
 */
#include "publish/hosts/check_failures.h"

#include "bootstrapper/runtime_programs.h"

namespace publish {

namespace check_text {

QString manifestTooLarge(std::uint64_t limit)
{
    return QStringLiteral("manifest larger than %1 bytes").arg(limit);
}

QString unusableManifest(const QString& readerText, const QByteArray& contentEncoding)
{
    // At most 40 characters of the served header are shown, with whitespace collapsed. An empty or
    // identity encoding means nothing was decoded, so it is not named.
    const QString encoding = QString::fromLatin1(contentEncoding.left(40)).simplified();
    if (encoding.isEmpty() ||
        encoding.compare(QLatin1String("identity"), Qt::CaseInsensitive) == 0) {
        return QStringLiteral("unusable manifest: ") + readerText;
    }
    return QStringLiteral("unusable manifest: %1 (as decoded from Content-Encoding %2)")
        .arg(readerText, encoding);
}

QString javaNotListed()
{
    return QStringLiteral("the manifest lists no ") + QLatin1String(runtime_programs::kJava);
}

QString filesUnreachable(const QString& urlHost, std::uint64_t files, std::uint64_t total,
                         const QString& reason)
{
    // When every file names the same unreachable host, the message points at the base URL.
    // Example: 326 of 326 gives "all 326 file URLs name …"; 3 of 326 gives "3 of 326 file URLs
    // name …".
    if (files == total) {
        return QStringLiteral("all %1 file URLs name %2, %3 (is the manifest's base URL right?)")
            .arg(files)
            .arg(urlHost, reason);
    }
    return QStringLiteral("%1 of %2 file URLs name %3, %4")
        .arg(files)
        .arg(total)
        .arg(urlHost, reason);
}

namespace {

QString listed(const QStringList& urlHosts)
{
    constexpr int kNamed = 3;
    const QString named = urlHosts.mid(0, kNamed).join(QStringLiteral(", "));
    // At most three hosts are named. Example: five hosts a to e give "a, b, c and 2 more"; three
    // or fewer are all named.
    return urlHosts.size() <= kNamed
               ? named
               : QStringLiteral("%1 and %2 more").arg(named).arg(urlHosts.size() - kNamed);
}

}  // namespace

QString noUrlNamesPrimary(const QString& primaryHost, const QStringList& urlHosts)
{
    return QStringLiteral(
               "no file URL names %1: the fallback's rewrite would change none, so its clients "
               "would not use it (the URLs name %2)")
        .arg(primaryHost, listed(urlHosts));
}

QString noUrlNamesFallback(const QString& fallbackHost, const QString& primaryHost,
                           const QStringList& urlHosts)
{
    return QStringLiteral(
               "no file URL names %1 after the rewrite of %2: its clients would get every file "
               "from %3 (none asked for)")
        .arg(fallbackHost, primaryHost, listed(urlHosts));
}

QString skewChanged(const QString& primaryHost)
{
    return QStringLiteral("another release: differs from the file on ") + primaryHost;
}

QString skewAdded(const QString& primaryHost)
{
    return QStringLiteral("another release: not listed on ") + primaryHost;
}

QString skewRemoved(const QString& primaryHost)
{
    return QStringLiteral("another release: not listed here, but on ") + primaryHost;
}

QString skewAllowed(const QString& primaryHost, std::size_t files)
{
    return QStringLiteral(
               "serves another release than %1 (%2 files differ); allowed by --allow-skew")
        .arg(primaryHost)
        .arg(files);
}

}  // namespace check_text

}  // namespace publish
