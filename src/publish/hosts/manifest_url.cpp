/*
 * Builds a host's manifest URL from https, the host and the build's manifest path, parsed in
 * strict mode.
 */
#include "publish/hosts/manifest_url.h"

#include "build_config.h"

namespace publish {

QUrl manifestUrl(const QString& host)
{
    return QUrl(QStringLiteral("https://") + host + QLatin1String(config::kManifestPath),
                QUrl::StrictMode);
}

}  // namespace publish
