#pragma once

#include "bootstrapper/transfer_policy.h"
#include "utils/digest.h"

#include <QString>
#include <QStringList>
#include <QUrl>

#include <cstdint>
#include <optional>
#include <vector>

// What the check of the content hosts found, and how it is shown: the pure
// half of the check. Any thread.
namespace publish {

inline constexpr char kManifestPath[] = "/launcher/launcher_runtime.json";

namespace check_text {
QString status(int code);                 // "status 404"
QString redirect(const QString& target);  // "redirect to https://..."
QString wrongDigest();
QString wrongSize(std::uint64_t listed, std::uint64_t received, bool more);
QString unreachable(const QString& qtText);
QString tls(const QString& text);
QString idle(int seconds);
QString tooSlow(qint64 bytes, int seconds);  // the low-speed guard
QString manifestTooSlow(int seconds);        // the manifest's limit in all
QString manifestTooLarge(std::uint64_t limit);
QString unusableManifest(const QString& readerText);
QString javaNotListed();
QString invalidHost();
QString filesUnreachable(const QString& urlHost, std::uint64_t files, std::uint64_t total,
                         const QString& reason);
QString skewChanged(const QString& primaryHost);
QString skewAdded(const QString& primaryHost);
QString skewRemoved(const QString& primaryHost);
QString skewAllowed(const QString& primaryHost, std::size_t files);
}  // namespace check_text

// "host" or "host:port", as the build accepts its own host names.
bool isValidHost(const QString& host);

// The manifest's URL on a host, as the bootstrapper asks for it; scheme is
// "https" but for tests against a plain-HTTP server.
QUrl manifestUrl(const QString& scheme, const QString& host);

// What one finished transfer came to.
struct TransferOutcome {
    int status = 0;         // 0 without an HTTP answer
    QUrl redirectTarget;    // resolved; empty without a Location
    int networkError = 0;   // QNetworkReply::NetworkError
    QString errorText;      // Qt's text for it
    QStringList tlsErrors;  // certificate problems, never ignored
    bool idleTimeout = false;
    bool tooSlow = false;   // cut off by the low-speed guard
    bool overTime = false;  // the manifest, not complete within its limit
    bool tooLong = false;   // more bytes than listed (or allowed); cut off
    std::uint64_t received = 0;
    std::optional<utils::Md5Digest> md5;
    QByteArray cacheControl;  // the header as served, empty without one
};

// What a file is listed as in the manifest.
struct ListedFile {
    utils::Md5Digest md5{};
    std::uint64_t size = 0;
};

// Why the transfer does not give the client what it needs, or nothing when it
// does. Without a listing only the transfer itself is judged (the manifest).
// limits: those the transfer ran under, named in the reasons.
std::optional<QString> failureReason(const TransferOutcome& outcome,
                                     const std::optional<ListedFile>& listed,
                                     const TransferLimits& limits);

struct CheckFailure {
    QString path;  // relative to the runtime, or the manifest's URL path
    QString reason;
};

// Files whose URLs name a host that cannot be resolved or reached: asked
// for once, not file by file.
struct UnreachableHost {
    QString urlHost;  // as the URLs name it: scheme://host[:port]
    std::uint64_t files = 0;
    QString reason;
};

struct HostReport {
    QString host;
    bool manifestOk = false;
    std::uint64_t filesChecked = 0;  // so far, ok or not
    std::uint64_t filesOk = 0;
    std::uint64_t filesTotal = 0;
    std::uint64_t bytesOk = 0;
    std::uint64_t bytesTotal = 0;
    std::vector<CheckFailure> failures;
    std::vector<UnreachableHost> unreachable;
    // Where this host's release differs from the primary host's (a fallback
    // only): what a client on this host would get that a client on the
    // primary would not.
    std::vector<CheckFailure> skew;
    QString skewAgainst;  // the primary host, when compared
    // What does not fail the check: headers a cache in front of the host
    // would act on.
    QStringList warnings;
    QStringList notes;
};

// The failures of every host (and the skew, unless allowed) as a table with
// a header line, columns aligned; empty when there are none.
QString failureTable(const std::vector<HostReport>& reports, bool allowSkew);
// "cdn.example: 325/326 files ok, 85.0 of 85.1 MB" (or the manifest failed),
// and how many files differ from the primary's release.
QString summaryLine(const HostReport& report);
// 0 when every host would serve a complete, intact runtime, and the same
// one unless skew is allowed; 1 otherwise.
int checkExitStatus(const std::vector<HostReport>& reports, bool allowSkew);

}  // namespace publish
