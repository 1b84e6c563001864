#include "publish/host_check.h"

#include "bootstrapper/content_request.h"
#include "bootstrapper/manifest.h"
#include "bootstrapper/network_helper.h"
#include "publish/lint.h"
#include "publish/manifest_writer.h"
#include "utils/path_text.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslError>

#include <deque>
#include <memory>
#include <utility>
#include <variant>
#include <vector>

namespace fs = std::filesystem;

namespace publish {

namespace {

// One GET, its body either streamed into a digest or (for the manifest) kept
// up to a limit. Lives on the manager's thread.
class Transfer : public QObject {
public:
    Transfer(QNetworkAccessManager& manager, const QUrl& url, const CheckSettings& config,
             QString path, std::optional<ListedFile> file, std::function<void(Transfer&)> onDone)
        : label(std::move(path)), listed(std::move(file)), done(std::move(onDone)), settings(config)
    {
        QNetworkRequest request = contentRequest(url);
        // Restarted by every byte that arrives: a limit on silence, not on
        // the length of a large download.
        request.setTransferTimeout(settings.idleTimeoutMs);
        reply.reset(manager.get(request));
        reply->setReadBufferSize(settings.readBufferBytes);
        connect(reply.get(), &QNetworkReply::readyRead, this, &Transfer::read);
        connect(reply.get(), &QNetworkReply::sslErrors, this,
                [this](const QList<QSslError>& errors) {
                    for (const QSslError& error : errors) {
                        outcome.tlsErrors << error.errorString();
                    }
                });
        connect(reply.get(), &QNetworkReply::finished, this, &Transfer::finish);
    }

    const QString label;
    TransferOutcome outcome;
    QByteArray body;  // the manifest's only
    const std::optional<ListedFile> listed;

private:
    void read()
    {
        char buffer[64 * 1024];
        // An aborted reply is closed, and has nothing more to read.
        while (!outcome.tooLong && reply->isOpen()) {
            const qint64 count = reply->read(buffer, sizeof buffer);
            if (count <= 0) {
                break;
            }
            const auto bytes = static_cast<std::uint64_t>(count);
            outcome.received += bytes;
            md5.update(buffer, bytes);
            const std::uint64_t limit = listed ? listed->size : settings.manifestLimit;
            if (outcome.received > limit) {
                // More than could be right: no need to fetch the rest.
                outcome.tooLong = true;
                reply->abort();
            } else if (!listed) {
                body.append(buffer, static_cast<int>(count));
            }
        }
    }

    void finish()
    {
        read();
        outcome.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const QUrl target = reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl();
        if (!target.isEmpty()) {
            outcome.redirectTarget = reply->url().resolved(target);
        }
        outcome.networkError = static_cast<int>(reply->error());
        outcome.errorText = reply->errorString();
        // Only our own abort or the transfer timeout cancel a transfer.
        outcome.idleTimeout =
            reply->error() == QNetworkReply::OperationCanceledError && !outcome.tooLong;
        outcome.md5 = md5.finish();
        done(*this);
    }

    // Deleted with the transfer, which is never inside the reply's signals then.
    std::unique_ptr<QNetworkReply> reply;
    utils::Md5Stream md5;
    std::function<void(Transfer&)> done;
    const CheckSettings& settings;
};

int idleSeconds(const CheckSettings& settings)
{
    return (settings.idleTimeoutMs + 999) / 1000;
}

// Runs one transfer to its end.
std::unique_ptr<Transfer> fetchManifest(QNetworkAccessManager& manager, const QUrl& url,
                                        const CheckSettings& settings)
{
    QEventLoop loop;
    auto transfer = std::make_unique<Transfer>(manager, url, settings, QString(), std::nullopt,
                                               [&loop](Transfer&) { loop.quit(); });
    loop.exec();
    return transfer;
}

struct QueuedFile {
    QString path;
    QUrl url;
    ListedFile listed;
};

}  // namespace

HostReport checkHost(QNetworkAccessManager& manager, const QString& host,
                     const QString& primaryHost, const CheckSettings& settings,
                     const std::function<void(const HostReport&)>& progress)
{
    HostReport report;
    report.host = host;
    const QString manifestPath = QLatin1String(kManifestPath).mid(1);

    const std::unique_ptr<Transfer> manifest =
        fetchManifest(manager, manifestUrl(settings.scheme, host), settings);
    if (manifest->outcome.tooLong) {
        report.failures.push_back(
            {manifestPath, check_text::manifestTooLarge(settings.manifestLimit)});
        return report;
    }
    if (auto reason = failureReason(manifest->outcome, std::nullopt, idleSeconds(settings))) {
        report.failures.push_back({manifestPath, *reason});
        return report;
    }
    const QByteArray text =
        host == primaryHost ? manifest->body : replaceHostInJson(manifest->body, primaryHost, host);
    auto read = readManifest(text, kPlatformKey, fs::path());
    if (const auto* error = std::get_if<std::wstring>(&read)) {
        report.failures.push_back(
            {manifestPath, check_text::unusableManifest(QString::fromStdWString(*error))});
        return report;
    }
    const RuntimeManifest& runtime = std::get<RuntimeManifest>(read);
    report.manifestOk = true;
    if (runtime.files.count(fs::path(kJavaPath)) == 0) {
        report.failures.push_back({manifestPath, check_text::javaNotListed()});
    }

    std::deque<QueuedFile> queue;
    for (const auto& [path, file] : runtime.files) {
        queue.push_back({displayName(utils::pathToUtf8(path)), file.url, {file.md5, file.size}});
        report.bytesTotal += file.size;
    }
    report.filesTotal = queue.size();

    QEventLoop loop;
    int running = 0;
    std::vector<std::unique_ptr<Transfer>> active;
    std::vector<std::unique_ptr<Transfer>> ended;
    std::function<void()> startMore;
    const auto onDone = [&](Transfer& transfer) {
        --running;
        ++report.filesChecked;
        if (auto reason = failureReason(transfer.outcome, transfer.listed, idleSeconds(settings))) {
            report.failures.push_back({transfer.label, *reason});
        } else {
            ++report.filesOk;
            report.bytesOk += transfer.listed->size;
        }
        for (auto it = active.begin(); it != active.end(); ++it) {
            if (it->get() == &transfer) {
                // Deleted once its own signal has returned.
                ended.push_back(std::move(*it));
                active.erase(it);
                break;
            }
        }
        if (progress) {
            progress(report);
        }
        startMore();
    };
    startMore = [&] {
        // Transfers that ended before this one are past their signals.
        if (ended.size() > 1) {
            ended.erase(ended.begin(), ended.end() - 1);
        }
        while (running < settings.parallel && !queue.empty()) {
            QueuedFile next = std::move(queue.front());
            queue.pop_front();
            ++running;
            active.push_back(std::make_unique<Transfer>(manager, next.url, settings, next.path,
                                                        next.listed, onDone));
        }
        if (running == 0) {
            loop.quit();
        }
    };
    startMore();
    if (running > 0) {
        loop.exec();
    }
    std::sort(report.failures.begin(), report.failures.end(),
              [](const CheckFailure& a, const CheckFailure& b) { return a.path < b.path; });
    return report;
}

}  // namespace publish
