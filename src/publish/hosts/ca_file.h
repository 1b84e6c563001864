#pragma once

#include "publish/common/result.h"

#include <QString>

#include <string>

// check --ca: a certificate authority trusted besides the system's, for a
// staging host, by this process alone. The bootstrapper never trusts more
// than the system does. Main thread, before any connection.
namespace publish {

namespace ca_text {
QString noCertificate();
}  // namespace ca_text

// Adds the certificates of the file (PEM, or one in DER) to those every TLS
// connection of the process trusts.
Result<void> trustCaFile(const std::string& path);

}  // namespace publish
