#pragma once

#include <QString>
#include <QUrl>

// Where a content host serves the manifest. Pure function; any thread.
namespace publish {

// The manifest's URL on a host, as the bootstrapper asks for it; scheme is
// "https" but for tests against a plain-HTTP server.
QUrl manifestUrl(const QString& scheme, const QString& host);

}  // namespace publish
