#pragma once

#include "bootstrapper/transfer_policy.h"

#include <QString>
#include <QtGlobal>

#include <cstdint>
#include <string>

class QDateTime;
class QNetworkAccessManager;
class QNetworkReply;
class QUrl;

// One blocking GET with a time limit and its request log lines. Returns the
// finished reply (the caller deleteLater()s it), or null on time-out. A body
// that grows past maxBodyBytes as it arrives, decoded, is aborted: the reply
// finishes with OperationCanceledError and cutOffAsTooLarge() says why.
// Any thread whose event dispatcher drives the manager.
QNetworkReply* performRequestWithFallback(QNetworkAccessManager& manager, const QString& url,
                                          int timeoutMs,
                                          qint64 maxBodyBytes = kTransferLimits.manifestBytes);

// True when performRequestWithFallback cut the reply's body off at its limit.
bool cutOffAsTooLarge(const QNetworkReply& reply);

// Composition of the request log lines, apart from their writing so that each
// line can be checked as it is. Every line starts with "[<timestamp>] [REQ <id>] ".
// Pure functions; any thread.
namespace request_log {

// What a finished reply tells the log.
struct ReplySummary {
    int status = 0;  // 0 when the reply carries no HTTP status
    QString reason;
    bool encrypted = false;
    qint64 contentLength = -1;  // -1 without a Content-Length header
    qint64 elapsedMs = 0;
    int errorCode = 0;  // QNetworkReply::NetworkError
    QString errorText;
};

std::string timestamp(const QDateTime& utc);  // yyyy-MM-ddTHH:mm:ss.zzzZ

std::string startLine(const std::string& timestamp, std::uint64_t id, const QUrl& url,
                      int timeoutMs);
std::string doneLine(const std::string& timestamp, std::uint64_t id, const ReplySummary& reply);
std::string errorLine(const std::string& timestamp, std::uint64_t id, const ReplySummary& reply);
std::string timeoutLine(const std::string& timestamp, std::uint64_t id, qint64 elapsedMs,
                        const QUrl& url);
std::string redirectLine(const std::string& timestamp, std::uint64_t id, const QUrl& target);

}  // namespace request_log
