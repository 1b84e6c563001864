#include "bootstrapper/network_helper.h"

#include "bootstrapper/bootstrapper.h"
#include "bootstrapper/request.h"
#include "bootstrapper/transfer_policy.h"
#include "build_config.h"

#include <QDebug>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QString>

namespace {

std::string manifestUrl(const char* host)
{
    return std::string("https://") + host + config::kManifestPath;
}

std::wstring manifestTooLargeText()
{
    return QStringLiteral("Manifest larger than %1 bytes")
        .arg(kTransferLimits.manifestBytes)
        .toStdWString();
}

bool succeeded(const QNetworkReply& reply)
{
    return reply.error() == QNetworkReply::NoError &&
           reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 200;
}

}  // namespace

bool NetworkHelper::useFallback = false;

std::string NetworkHelper::getRuntimeEndpoint(bool fallback)
{
    return manifestUrl(fallback || useFallback ? config::kFallbackHost : config::kPrimaryHost);
}

void NetworkHelper::setUseFallback(bool fallback)
{
    useFallback = fallback;
}

QByteArray replaceDomainInJson(const QByteArray& text, bool fromFallback)
{
    if (!fromFallback) {
        return text;
    }
    return replaceHostInJson(text, QLatin1String(config::kPrimaryHost),
                             QLatin1String(config::kFallbackHost));
}

QByteArray replaceHostInJson(const QByteArray& text, const QString& primaryHost,
                             const QString& fallbackHost)
{
    // The whole array: Qt 5's fromUtf8(QByteArray) stops at the first NUL.
    return QString::fromUtf8(text.constData(), text.size())
        .replace(primaryHost, fallbackHost, Qt::CaseSensitive)
        .toUtf8();
}

QByteArray downloadManifest(Bootstrapper& bootstrapper, QNetworkAccessManager& manager)
{
    QByteArray text;
    bool loaded = false;
    bool fromFallback = false;

    const QString primaryUrl = QString::fromStdString(NetworkHelper::getRuntimeEndpoint(false));
    if (QNetworkReply* reply =
            performRequestWithFallback(manager, primaryUrl, kTransferLimits.manifestMs)) {
        if (succeeded(*reply)) {
            text = reply->readAll();
            loaded = true;
            qDebug().noquote() << QStringLiteral("Успешная загрузка с основного домена");
        }
        reply->deleteLater();
    }

    if (!loaded) {
        qDebug().noquote() << QString(QStringLiteral("Переключение на резервный домен ") +
                                      QLatin1String(config::kFallbackHost));
        NetworkHelper::setUseFallback(true);
        const QString fallbackUrl = QString::fromStdString(NetworkHelper::getRuntimeEndpoint(true));
        QNetworkReply* reply =
            performRequestWithFallback(manager, fallbackUrl, kTransferLimits.manifestMs);
        if (reply == nullptr) {
            bootstrapper.report(std::wstring(L"Таймаут при подключении к резервному серверу"));
        }
        if (cutOffAsTooLarge(*reply)) {
            bootstrapper.report(manifestTooLargeText());
        }
        if (!succeeded(*reply)) {
            bootstrapper.report(reply->errorString().toStdWString());
        }
        text = reply->readAll();
        fromFallback = true;
        qDebug().noquote() << QStringLiteral("Успешная загрузка с резервного домена");
        reply->deleteLater();
    }

    return replaceDomainInJson(text, fromFallback);
}
