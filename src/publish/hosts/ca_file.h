#pragma once

#include "publish/common/result.h"

#include <QString>
#include <QStringList>

#include <string>

// check --ca: certificate authorities trusted besides the system's, for a
// staging host, by this process alone. The bootstrapper never trusts more
// than the system does. Main thread, before any connection.
namespace publish {

namespace ca_text {
QString noCertificate();
QString notAnAuthority(const QString& subject, const QString& issuer);
}  // namespace ca_text

// Adds the certificates of the file (PEM or DER) to those every TLS
// connection of the process trusts, and returns the names of their
// subjects. A certificate that is not an authority (no basicConstraints
// CA:TRUE: a host's own, say) is refused, and then nothing is trusted.
Result<QStringList> trustCaFile(const std::string& path);

}  // namespace publish
