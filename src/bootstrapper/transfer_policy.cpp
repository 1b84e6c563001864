#include "bootstrapper/transfer_policy.h"

#include "bootstrapper/low_speed_guard.h"
#include "build_config.h"
#include "utils/qt_compat.h"

#include <QByteArray>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>

#include <memory>

namespace {

constexpr char kTooSlowProperty[] = "vqnCutOffAsTooSlow";

// Ends each window of the guard on the reply's own thread, counting what the
// reply has received. A child of the reply, so it goes with it.
void guardSpeed(QNetworkReply* reply, const TransferLimits& limits)
{
    auto* window = new QTimer(reply);
    auto guard = std::make_shared<LowSpeedGuard>(limits.lowSpeedBytes);
    auto counted = std::make_shared<qint64>(0);
    QObject::connect(reply, &QNetworkReply::downloadProgress, window,
                     [guard, counted](qint64 received, qint64) {
                         guard->add(received - *counted);
                         *counted = received;
                     });
    QObject::connect(window, &QTimer::timeout, reply, [reply, guard] {
        if (guard->windowTooSlow()) {
            reply->setProperty(kTooSlowProperty, true);
            reply->abort();
        }
    });
    QObject::connect(reply, &QNetworkReply::finished, window, &QTimer::stop);
    window->start(limits.lowSpeedWindowMs);
}

}  // namespace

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

QNetworkReply* startFileTransfer(QNetworkAccessManager& manager, const QUrl& url,
                                 const TransferLimits& limits)
{
    QNetworkRequest request = contentRequest(url);
    // Restarted by every byte that arrives; surfaces as OperationCanceledError.
    request.setTransferTimeout(limits.fileIdleMs);
    QNetworkReply* reply = manager.get(request);
    reply->setReadBufferSize(limits.fileReadBufferBytes);
    guardSpeed(reply, limits);
    return reply;
}

bool cutOffAsTooSlow(const QNetworkReply& reply)
{
    return reply.property(kTooSlowProperty).toBool();
}
