#pragma once

#include <QString>
#include <QUrl>

// The content hosts' names as the build and the tool accept them: a host
// name, optionally with :port (1 to 65535). The build's own check
// (cmake/HostSyntax.cmake) accepts the same; a test holds the two to it.
// Pure functions; any thread.
namespace publish {

namespace check_text {
QString invalidHost();
QString sameAsPrimary(const QString& primaryHost);
QString onlyWhich();
}  // namespace check_text

bool isValidHost(const QString& host);

// True when two valid hosts name one server: names equal ignoring letter
// case, ports equal where an absent one is 443 (https's).
bool sameHost(const QString& a, const QString& b);

// True when the https URL is on the valid host, compared as sameHost does.
bool urlNamesHost(const QUrl& url, const QString& host);

}  // namespace publish
