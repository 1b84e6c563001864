#pragma once

#include <QString>

// The content hosts' names as the build and the tool accept them: a host
// name, optionally with :port (1 to 65535). The build's own check
// (cmake/HostSyntax.cmake) accepts the same; a test holds the two to it.
// Pure functions; any thread.
namespace publish {

namespace check_text {
QString invalidHost();
}  // namespace check_text

bool isValidHost(const QString& host);

}  // namespace publish
