/*
 * Turns what a CheckTransfer recorded into at most one reason a client would fail, or none, and
 * holds the report's wording for those reasons. failureReason tests in a fixed order: the time
 * limits, then TLS, then the HTTP status, then a body longer than listed, then protocol and
 * network errors, and only for a listed file its size and digest. The first test that fires is the
 * only reason given.
 */
#include "publish/hosts/transfer_outcome.h"

#include <QNetworkReply>

namespace publish {

namespace check_text {

QString status(int code)
{
    return QStringLiteral("status %1").arg(code);
}

QString redirect(const QString& target)
{
    return QStringLiteral("redirect to ") + target;
}

QString wrongDigest()
{
    return QStringLiteral("wrong digest");
}

QString wrongSize(std::uint64_t listed, std::uint64_t received, bool more)
{
    return more ? QStringLiteral("wrong size: more than the %1 bytes listed").arg(listed)
                : QStringLiteral("wrong size: %1 bytes, %2 listed").arg(received).arg(listed);
}

QString unreachable(const QString& qtText)
{
    return QStringLiteral("unreachable: ") + qtText;
}

QString badEncoding(const QByteArray& contentEncoding)
{
    // Whatever a host sends, the row stays short and on one line.
    const QString named = QString::fromLatin1(contentEncoding.left(40)).simplified();
    return QStringLiteral("bad encoding: the body does not decode as Content-Encoding %1 says")
        .arg(named);
}

QString tls(const QString& text)
{
    return QStringLiteral("TLS: ") + text;
}

QString untrustedIssuer(const QString& issuer, const QStringList& caGiven)
{
    const QString named = QStringLiteral("certificate issued by \"%1\", ").arg(issuer);
    // Example: with no --ca the system's authorities alone are named; with one, that authority's
    // subject; with three, only the count.
    if (caGiven.isEmpty()) {
        return named + QStringLiteral("not an authority the system trusts");
    }
    if (caGiven.size() == 1) {
        return named + QStringLiteral("not by the --ca authority \"%1\" nor one the system trusts")
                           .arg(caGiven.front());
    }
    return named + QStringLiteral("by none of the %1 --ca authorities nor one the system trusts")
                       .arg(caGiven.size());
}

QString idle(int seconds)
{
    return QStringLiteral("unreachable: no data for %1 s").arg(seconds);
}

QString tooSlow(qint64 bytes, int seconds)
{
    return QStringLiteral("too slow: fewer than %1 bytes in %2 s").arg(bytes).arg(seconds);
}

QString manifestTooSlow(int seconds)
{
    return QStringLiteral("too slow: not complete within %1 s").arg(seconds);
}

}  // namespace check_text

namespace {

int seconds(int ms)
{
    // Rounds up to whole seconds: 1500 ms reads as 2 s, 1000 ms as 1 s, and 0 ms as 0 s.
    return (ms + 999) / 1000;
}

// Qt decodes a body sent with a Content-Encoding it asked for, and ends the
// reply when the body does not decode: Qt 5 as a protocol failure ("Data
// corrupted"), Qt 6 as a content error ("Decompression failed").
bool decodingFailed(const TransferOutcome& outcome)
{
    const QByteArray encoding = outcome.contentEncoding.trimmed().toLower();
    // With no encoding, or identity, Qt decoded nothing, so those two errors cannot mean a failed
    // decode.
    return !encoding.isEmpty() && encoding != "identity" &&
           (outcome.networkError == QNetworkReply::ProtocolFailure ||
            outcome.networkError == QNetworkReply::UnknownContentError);
}

}  // namespace

std::optional<QString> failureReason(const TransferOutcome& outcome,
                                     const std::optional<ListedFile>& listed,
                                     const TransferLimits& limits, const QStringList& caGiven)
{
    // The manifest's deadline is tested first: the transfer ends on it without recording the
    // reply's status or error.
    if (outcome.overTime) {
        return check_text::manifestTooSlow(seconds(limits.manifestMs));
    }
    if (outcome.tooSlow) {
        return check_text::tooSlow(limits.lowSpeedBytes, seconds(limits.lowSpeedWindowMs));
    }
    if (outcome.idleTimeout) {
        return check_text::idle(seconds(limits.fileIdleMs));
    }
    // Every TLS problem goes in one reason, an untrusted issuer first since it names the authority
    // a client lacks.
    if (!outcome.untrustedIssuer.isEmpty() || !outcome.tlsErrors.isEmpty()) {
        QStringList problems = outcome.tlsErrors;
        if (!outcome.untrustedIssuer.isEmpty()) {
            problems.prepend(check_text::untrustedIssuer(outcome.untrustedIssuer, caGiven));
        }
        return check_text::tls(problems.join(QStringLiteral("; ")));
    }
    // A 3xx with a target Qt resolved shows where it points; a 3xx without one falls to the plain
    // status below.
    if (outcome.status >= 300 && outcome.status < 400 && !outcome.redirectTarget.isEmpty()) {
        return check_text::redirect(outcome.redirectTarget.toString());
    }
    if (outcome.status != 0 && outcome.status != 200) {
        return check_text::status(outcome.status);
    }
    // For a listed file tooLong means more bytes than listed; the manifest's overflow is judged by
    // its caller, so it falls through here.
    if (outcome.tooLong && listed) {
        return check_text::wrongSize(listed->size, outcome.received, true);
    }
    if (outcome.networkError == QNetworkReply::SslHandshakeFailedError) {
        return check_text::tls(outcome.errorText);
    }
    if (decodingFailed(outcome)) {
        return check_text::badEncoding(outcome.contentEncoding);
    }
    // Skipped when tooLong: that transfer was stopped by the check itself after too many bytes.
    if (outcome.networkError != QNetworkReply::NoError && !outcome.tooLong) {
        return check_text::unreachable(outcome.errorText);
    }
    // The manifest has no listed size or digest; its text is judged by the caller.
    if (!listed) {
        return std::nullopt;
    }
    if (outcome.received != listed->size) {
        return check_text::wrongSize(listed->size, outcome.received, false);
    }
    // A missing digest counts as wrong: it is filled only when the reply finished on its own.
    if (!outcome.md5 || *outcome.md5 != listed->md5) {
        return check_text::wrongDigest();
    }
    return std::nullopt;
}

}  // namespace publish
