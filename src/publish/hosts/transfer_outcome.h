#pragma once

#include "bootstrapper/transfer_policy.h"
#include "utils/digest.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <cstdint>
#include <optional>

// One GET of the check as it ended, and whether it gives the client what it
// needs. Pure functions; any thread.
namespace publish {

namespace check_text {
QString status(int code);                 // "status 404"
QString redirect(const QString& target);  // "redirect to https://..."
QString wrongDigest();
QString wrongSize(std::uint64_t listed, std::uint64_t received, bool more);
QString unreachable(const QString& qtText);
QString badEncoding(const QByteArray& contentEncoding);  // a body that does not decode
QString tls(const QString& text);
// caGiven: the subjects of the authorities given with --ca, if any.
QString untrustedIssuer(const QString& issuer, const QStringList& caGiven);
QString idle(int seconds);
QString tooSlow(qint64 bytes, int seconds);  // the low-speed guard
QString manifestTooSlow(int seconds);        // the manifest's limit in all
}  // namespace check_text

// What one finished transfer came to.
struct TransferOutcome {
    int status = 0;         // 0 without an HTTP answer
    QUrl redirectTarget;    // resolved; empty without a Location
    int networkError = 0;   // QNetworkReply::NetworkError
    QString errorText;      // Qt's text for it
    QStringList tlsErrors;  // certificate problems, never ignored
    // The authority that issued the certificate the host presented, when
    // no trusted one did (that problem is then not in tlsErrors).
    QString untrustedIssuer;
    bool idleTimeout = false;
    bool tooSlow = false;   // cut off by the low-speed guard
    bool overTime = false;  // the manifest, not complete within its limit
    bool tooLong = false;   // more bytes than listed (or allowed); cut off
    std::uint64_t received = 0;
    std::optional<utils::Md5Digest> md5;
    QByteArray cacheControl;     // the header as served, empty without one
    QByteArray contentEncoding;  // likewise
};

// What a file is listed as in the manifest.
struct ListedFile {
    utils::Md5Digest md5{};
    std::uint64_t size = 0;
};

// Why the transfer does not give the client what it needs, or nothing when it
// does. Without a listing only the transfer itself is judged (the manifest).
// limits: those the transfer ran under, named in the reasons; caGiven: the
// subjects of the authorities given with --ca.
std::optional<QString> failureReason(const TransferOutcome& outcome,
                                     const std::optional<ListedFile>& listed,
                                     const TransferLimits& limits, const QStringList& caGiven = {});

}  // namespace publish
