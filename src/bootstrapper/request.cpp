#include "bootstrapper/request.h"

#include "bootstrapper/transfer_policy.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>

#include <atomic>
#include <iostream>
#include <mutex>
#include <sstream>

namespace {

enum class LogLevel { Info = 0, Error = 1 };

constexpr char kTooLargeProperty[] = "vqnCutOffAsTooLarge";

std::atomic<std::uint64_t> g_reqId{0};
// Constant-initialised, so it is ready before main runs.
std::mutex g_logMutex;

std::string q2s(const QString& text)
{
    return text.toStdString();  // UTF-8
}

std::string nowIsoUtc()
{
    return request_log::timestamp(QDateTime::currentDateTimeUtc());
}

void logStd(LogLevel level, const std::string& line)
{
    std::lock_guard<std::mutex> lock(g_logMutex);
    std::ostream& stream = level == LogLevel::Info ? std::cout : std::cerr;
    stream << line << '\n';
    stream.flush();
}

std::string prefix(const std::string& timestamp, std::uint64_t id)
{
    std::ostringstream line;
    line << '[' << timestamp << "] [REQ " << id << "] ";
    return line.str();
}

request_log::ReplySummary summarise(QNetworkReply& reply, const QElapsedTimer& clock)
{
    request_log::ReplySummary summary;
    summary.status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    summary.reason = reply.attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
    summary.encrypted = reply.attribute(QNetworkRequest::ConnectionEncryptedAttribute).toBool();
    const QVariant length = reply.header(QNetworkRequest::ContentLengthHeader);
    summary.contentLength = length.isValid() ? length.toLongLong() : -1;
    summary.elapsedMs = clock.elapsed();
    summary.errorCode = static_cast<int>(reply.error());
    summary.errorText = reply.errorString();
    return summary;
}

}  // namespace

namespace request_log {

std::string timestamp(const QDateTime& utc)
{
    return q2s(utc.toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss.zzz'Z'")));
}

std::string startLine(const std::string& timestamp, std::uint64_t id, const QUrl& url,
                      int timeoutMs)
{
    std::ostringstream line;
    line << prefix(timestamp, id) << "START GET " << q2s(url.toString())
         << " | timeout=" << timeoutMs << "ms | headers: UA=<hidden>";
    return line.str();
}

std::string doneLine(const std::string& timestamp, std::uint64_t id, const ReplySummary& reply)
{
    std::ostringstream line;
    line << prefix(timestamp, id) << "DONE | status=" << reply.status << ' ' << q2s(reply.reason)
         << " | tls=" << (reply.encrypted ? "yes" : "no")
         << " | content-length=" << reply.contentLength << " | elapsed=" << reply.elapsedMs << "ms";
    return line.str();
}

std::string errorLine(const std::string& timestamp, std::uint64_t id, const ReplySummary& reply)
{
    std::ostringstream line;
    line << prefix(timestamp, id) << "ERROR | status=" << (reply.status == 0 ? -1 : reply.status)
         << ' ' << q2s(reply.reason) << " | code=" << reply.errorCode
         << " | msg=" << q2s(reply.errorText) << " | elapsed=" << reply.elapsedMs << "ms";
    return line.str();
}

std::string timeoutLine(const std::string& timestamp, std::uint64_t id, qint64 elapsedMs,
                        const QUrl& url)
{
    std::ostringstream line;
    line << prefix(timestamp, id) << "TIMEOUT after " << elapsedMs
         << "ms | url=" << q2s(url.toString());
    return line.str();
}

std::string redirectLine(const std::string& timestamp, std::uint64_t id, const QUrl& target)
{
    std::ostringstream line;
    line << prefix(timestamp, id) << "REDIRECT to " << q2s(target.toString());
    return line.str();
}

}  // namespace request_log

QNetworkReply* performRequestWithFallback(QNetworkAccessManager& manager, const QString& url,
                                          int timeoutMs, qint64 maxBodyBytes)
{
    const std::uint64_t id = ++g_reqId;
    const QUrl target(url, QUrl::TolerantMode);

    QElapsedTimer clock;
    clock.start();
    logStd(LogLevel::Info, request_log::startLine(nowIsoUtc(), id, target, timeoutMs));

    QNetworkReply* reply = getContent(manager, target);
    // Counted as the decoded body arrives, so that a small compressed body
    // never becomes more than the limit and one chunk in memory.
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply, maxBodyBytes] {
        if (reply->bytesAvailable() > maxBodyBytes) {
            reply->setProperty(kTooLargeProperty, true);
            reply->abort();
        }
    });
    QTimer timer;
    timer.setSingleShot(true);
    // A coarse timer may fire up to 5% early; the limit is a minimum.
    timer.setTimerType(Qt::PreciseTimer);
    timer.start(timeoutMs);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    loop.exec(QEventLoop::AllEvents);

    // Only the timer decides: a reply that finished in the same pass as the
    // time-out still counts as timed out.
    if (!timer.isActive()) {
        const qint64 elapsedMs = clock.elapsed();
        logStd(LogLevel::Error, request_log::timeoutLine(nowIsoUtc(), id, elapsedMs, target));
        reply->abort();
        reply->deleteLater();
        return nullptr;
    }
    timer.stop();

    const request_log::ReplySummary summary = summarise(*reply, clock);
    if (reply->error() != QNetworkReply::NoError) {
        logStd(LogLevel::Error, request_log::errorLine(nowIsoUtc(), id, summary));
    } else {
        logStd(LogLevel::Info, request_log::doneLine(nowIsoUtc(), id, summary));
    }
    const QUrl redirect = reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl();
    if (redirect.isValid()) {
        logStd(LogLevel::Info,
               request_log::redirectLine(nowIsoUtc(), id, reply->url().resolved(redirect)));
    }
    return reply;
}

bool cutOffAsTooLarge(const QNetworkReply& reply)
{
    return reply.property(kTooLargeProperty).toBool();
}
