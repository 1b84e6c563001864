#pragma once

#include "bootstrapper/manifest.h"
#include "bootstrapper/transfer_policy.h"
#include "publish/hosts/check_report.h"
#include "publish/hosts/check_transfer.h"
#include "publish/hosts/transfer_outcome.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <vector>

class QNetworkAccessManager;

// Asks one content host for the runtime as the bootstrapper would: the
// manifest, then every file it lists, each a CheckTransfer
// (check_transfer.h). Asynchronous: every step runs from the event loop of
// the calling thread, which must have a Qt event dispatcher (a
// QCoreApplication); transfers start from queued calls and go by
// deleteLater(). The manager lives on that thread.
namespace publish {

struct CheckSettings {
    int parallel = 4;  // files at a time, as the bootstrapper
    // The bootstrapper's own; only tests shorten them.
    TransferLimits limits = kTransferLimits;
    // The subjects of the authorities given with --ca, named when a host's
    // certificate has none of them as its issuer.
    QStringList caGiven;
};

class HostCheck : public QObject {
public:
    // host: the host to ask; primaryHost: the host the manifest's URLs name.
    // For any other host the manifest text has primaryHost replaced by host,
    // as the bootstrapper does for its fallback host.
    HostCheck(QNetworkAccessManager& manager, const QString& host, const QString& primaryHost,
              const CheckSettings& settings);

    // Asks for the manifest; done runs once it is judged (report.manifestOk,
    // manifest).
    void fetchManifest(std::function<void()> done);
    // Asks for every file the manifest lists, parallel at a time; files whose
    // URLs name another host are first asked for one at a time, so that a
    // host that cannot be reached costs one question, not one per file.
    // unreachable runs once for each such host, progress after each file,
    // done at the end (at once without a usable manifest).
    void fetchFiles(std::function<void(const UnreachableHost&)> unreachable,
                    std::function<void()> progress, std::function<void()> done);

    HostReport report;
    std::optional<RuntimeManifest> manifest;  // read with the root ""

private:
    struct QueuedFile {
        QString path;
        QUrl url;
        ListedFile listed;
    };
    // The files whose URLs name one scheme, host and port.
    struct UrlHost {
        QString name;
        std::deque<QueuedFile> waiting;
        std::uint64_t files = 0;
        enum class State { Unknown, Probing, Reachable } state = State::Unknown;
    };

    void failManifest(const QString& reason);
    void judgeManifest(CheckTransfer& transfer);
    void judgeUrlHosts();
    void startMore();
    void fileDone(CheckTransfer& transfer, std::size_t urlHost, const QString& path);
    void judgeFile(CheckTransfer& transfer, const QString& path);
    void finishFiles();

    QNetworkAccessManager& manager;
    const QString primaryHost;
    const CheckSettings settings;
    std::vector<UrlHost> urlHosts;
    int running = 0;
    std::uint64_t objects = 0;  // served at content-addressed URLs
    std::vector<std::pair<QString, QByteArray>> shortLivedObjects;
    std::function<void(const UnreachableHost&)> onUnreachable;
    std::function<void()> onProgress;
    std::function<void()> onFilesDone;
};

}  // namespace publish
