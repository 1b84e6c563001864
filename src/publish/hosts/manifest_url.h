#pragma once

#include <QString>
#include <QUrl>

// Where a content host serves the manifest. Pure function; any thread.
namespace publish {

// The manifest's URL on a host, as the bootstrapper asks for it.
QUrl manifestUrl(const QString& host);

}  // namespace publish
