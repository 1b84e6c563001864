#include "bootstrapper/content_request.h"

#include "build_config.h"
#include "utils/qt_compat.h"

#include <QByteArray>
#include <QNetworkRequest>
#include <QUrl>

QNetworkRequest contentRequest(const QUrl& url)
{
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::UserAgentHeader, QByteArray(config::kClientToken));
    // Qt 5 does not follow redirects by default, Qt 6 does: never follow.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    qt_compat::useQt5TransferDefaults(request);
    return request;
}
