#include "publish/manifest_url.h"

#include "build_config.h"

namespace publish {

QUrl manifestUrl(const QString& scheme, const QString& host)
{
    return QUrl(scheme + QStringLiteral("://") + host + QLatin1String(config::kManifestPath),
                QUrl::StrictMode);
}

}  // namespace publish
