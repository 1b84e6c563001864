#include "bootstrapper/transfer_policy.h"

#include "bootstrapper/low_speed_guard.h"
#include "build_config.h"
#include "utils/qt_compat.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>

#include <algorithm>

namespace {

constexpr char kTooSlowProperty[] = "vqnCutOffAsTooSlow";

// How often a transfer's limits are checked: once a second, or ten times
// within the shorter limit when that is shorter (only tests set such).
int checkIntervalMs(const TransferLimits& limits)
{
    return std::max(1, std::min({1000, limits.fileIdleMs / 10, limits.lowSpeedWindowMs / 10}));
}

// The idle limit and the low-speed guard of one reply, checked by one timer
// on the reply's own thread against what the reply has received. Qt's own
// transfer timeout is restarted by a posted event for every chunk; a count
// looked at a few times a second costs nothing per chunk. A child of the
// reply, so it goes with it.
class TransferWatch : public QObject {
public:
    TransferWatch(QNetworkReply* watched, const TransferLimits& limits)
        : QObject(watched),
          reply(watched),
          idleMs(limits.fileIdleMs),
          windowMs(limits.lowSpeedWindowMs),
          guard(limits.lowSpeedBytes)
    {
        connect(reply, &QNetworkReply::downloadProgress, this,
                [this](qint64 bytes, qint64) { received = bytes; });
        connect(reply, &QNetworkReply::finished, this, [this] { timer.stop(); });
        connect(&timer, &QTimer::timeout, this, &TransferWatch::check);
        clock.start();
        timer.start(checkIntervalMs(limits));
    }

private:
    void check()
    {
        const qint64 now = clock.elapsed();
        const bool arrived = received != receivedAtLastCheck;
        if (arrived) {
            // The last byte came at or before now: silence is never
            // overestimated, at most underestimated by one interval.
            guard.add(received - receivedAtLastCheck);
            receivedAtLastCheck = received;
            lastActivityMs = now;
        }
        if (now - windowStartMs >= windowMs) {
            windowStartMs = now;
            const bool slowWindow = guard.windowTooSlow();
            foundTooSlow = foundTooSlow || slowWindow;
        }
        // Too slow is the verdict on a transfer that still sends; one that
        // has stopped (a body cut short on a connection kept open) is the
        // idle limit's to end, and to name.
        if (foundTooSlow && arrived) {
            reply->setProperty(kTooSlowProperty, true);
            end();
            return;
        }
        if (now - lastActivityMs >= idleMs) {
            end();
        }
    }

    // Surfaces as errorOccurred with OperationCanceledError, then finished.
    void end()
    {
        timer.stop();
        reply->abort();
    }

    QNetworkReply* reply;
    qint64 idleMs;
    qint64 windowMs;
    LowSpeedGuard guard;
    QElapsedTimer clock;
    QTimer timer;
    qint64 received = 0;
    qint64 receivedAtLastCheck = 0;
    qint64 lastActivityMs = 0;
    qint64 windowStartMs = 0;
    bool foundTooSlow = false;
};

// A request that never reaches the manager: failed before it started, as
// Qt fails a scheme it does not know. Its signals come from the event loop,
// as a real reply's do.
class RefusedReply : public QNetworkReply {
public:
    RefusedReply(const QNetworkRequest& request, QObject* parent) : QNetworkReply(parent)
    {
        setRequest(request);
        setUrl(request.url());
        setOperation(QNetworkAccessManager::GetOperation);
        setError(ProtocolUnknownError, QStringLiteral("Refused: not an https URL with a host: ") +
                                           request.url().toString(QUrl::RemoveUserInfo));
        setFinished(true);
        QIODevice::open(ReadOnly | Unbuffered);
        QMetaObject::invokeMethod(
            this,
            [this] {
                emit errorOccurred(error());
                emit finished();
            },
            Qt::QueuedConnection);
    }

    void abort() override {}

protected:
    qint64 readData(char*, qint64) override { return -1; }
};

QNetworkReply* sendOrRefuse(QNetworkAccessManager& manager, const QNetworkRequest& request)
{
    if (!isContentUrl(request.url())) {
        return new RefusedReply(request, &manager);
    }
    return manager.get(request);
}

}  // namespace

bool isContentUrl(const QUrl& url)
{
    return url.isValid() && url.scheme() == QLatin1String("https") && !url.host().isEmpty();
}

QNetworkRequest contentRequest(const QUrl& url)
{
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::UserAgentHeader, QByteArray(config::kClientToken));
    // Qt 5 does not follow redirects by default, Qt 6 does: never follow.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    // HTTP/1.1 whichever Qt: Qt 6 would negotiate HTTP/2 where a host offers it.
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    qt_compat::takeAnyDecompressedSize(request);
    return request;
}

QNetworkReply* getContent(QNetworkAccessManager& manager, const QUrl& url)
{
    return sendOrRefuse(manager, contentRequest(url));
}

QNetworkReply* getContent(QNetworkAccessManager& manager, const QNetworkRequest& request)
{
    return sendOrRefuse(manager, request);
}

QNetworkReply* startFileTransfer(QNetworkAccessManager& manager, const QUrl& url,
                                 const TransferLimits& limits)
{
    return startFileTransfer(manager, contentRequest(url), limits);
}

QNetworkReply* startFileTransfer(QNetworkAccessManager& manager, QNetworkRequest request,
                                 const TransferLimits& limits)
{
    // Qt decodes a compressed body without bound and without a count of
    // the bytes on the wire; a file is checked by its stored bytes anyway.
    request.setRawHeader("Accept-Encoding", "identity");
    QNetworkReply* reply = sendOrRefuse(manager, request);
    reply->setReadBufferSize(limits.fileReadBufferBytes);
    new TransferWatch(reply, limits);
    return reply;
}

bool cutOffAsTooSlow(const QNetworkReply& reply)
{
    return reply.property(kTooSlowProperty).toBool();
}
