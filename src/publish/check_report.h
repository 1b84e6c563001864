#pragma once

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
QString manifestTooLarge(std::uint64_t limit);
QString unusableManifest(const QString& readerText);
QString javaNotListed();
QString invalidHost();
QString noFailures();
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
    bool tooLong = false;  // more bytes than listed (or allowed); cut off
    std::uint64_t received = 0;
    std::optional<utils::Md5Digest> md5;
};

// What a file is listed as in the manifest.
struct ListedFile {
    utils::Md5Digest md5{};
    std::uint64_t size = 0;
};

// Why the transfer does not give the client what it needs, or nothing when it
// does. Without a listing only the transfer itself is judged (the manifest).
std::optional<QString> failureReason(const TransferOutcome& outcome,
                                     const std::optional<ListedFile>& listed, int idleSeconds);

struct CheckFailure {
    QString path;  // relative to the runtime, or the manifest's URL path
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
};

// The failures of every host as a table with a header line, columns aligned;
// a line saying there are none when there are none.
QString failureTable(const std::vector<HostReport>& reports);
// "cdn.example: 325/326 files ok, 85.0 of 85.1 MB" (or the manifest failed).
QString summaryLine(const HostReport& report);
// 0 when every host would serve a complete, intact runtime, 1 otherwise.
int checkExitStatus(const std::vector<HostReport>& reports);

}  // namespace publish
