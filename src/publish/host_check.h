#pragma once

#include "publish/check_report.h"

#include <QString>

#include <cstdint>
#include <functional>

class QNetworkAccessManager;

// Asks a content host for the runtime as the bootstrapper would: the
// manifest, then every file it lists, with the bootstrapper's own requests
// (content_request.h: the client token, redirects never followed, TLS as Qt
// verifies it by default). Each file's body is streamed into its digest, never
// kept. Runs on the calling thread, which must have a Qt event dispatcher
// (a QCoreApplication); the manager lives on that thread.
namespace publish {

struct CheckSettings {
    // Only tests, against a plain-HTTP server, set anything but "https"; the
    // command line has no way to.
    QString scheme = QStringLiteral("https");
    int parallel = 4;                     // files at a time, as the bootstrapper
    int idleTimeoutMs = 30000;            // per transfer, without a byte
    qint64 readBufferBytes = 256 * 1024;  // what Qt may hold of one body
    std::uint64_t manifestLimit = 64u << 20;
};

// host: the host to ask; primaryHost: the host the manifest's URLs name. For
// any other host the manifest text has primaryHost replaced by host, as the
// bootstrapper does for its fallback host. progress runs after each file.
HostReport checkHost(QNetworkAccessManager& manager, const QString& host,
                     const QString& primaryHost, const CheckSettings& settings,
                     const std::function<void(const HostReport&)>& progress);

}  // namespace publish
