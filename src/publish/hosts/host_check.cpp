/*
 * Checks one content host the way the bootstrapper would. A queued call starts the manifest
 * transfer, and judgeManifest reads it, rewriting the primary host to this one for a fallback,
 * then groups the listed files by the scheme, host and port their URLs name. fetchFiles then
 * drains those groups through startMore, keeping at most settings.parallel transfers running and
 * sending a single file to a URL host not yet known to answer. fileDone either marks that host
 * unreachable and drops its queue, or judges the file. Every result lands in report, and
 * finishFiles closes it once nothing runs or waits.
 */
#include "publish/hosts/host_check.h"

#include "bootstrapper/network_helper.h"
#include "bootstrapper/runtime_programs.h"
#include "build_config.h"
#include "publish/common/diagnostics.h"
#include "publish/hosts/cache_headers.h"
#include "publish/hosts/host_syntax.h"
#include "publish/hosts/manifest_url.h"
#include "publish/manifests/manifest_reader.h"
#include "publish/manifests/manifest_writer.h"
#include "utils/path_text.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>

#include <algorithm>
#include <utility>

namespace fs = std::filesystem;

namespace publish {

namespace {

// config::kManifestPath with its first character dropped, built once on first use; it names the
// manifest in failure rows.
const QString& manifestEntry()
{
    static const QString path = QLatin1String(config::kManifestPath).mid(1);
    return path;
}

// scheme://host[:port] of a URL: the files that share it share a host's fate.
QString urlHostOf(const QUrl& url)
{
    return url
        .adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment |
                  QUrl::RemoveUserInfo)
        .toString();
}

// The host never answered at all: it cannot be resolved, refused the
// connection, or stayed silent. Any other outcome came from the host.
bool cannotBeReached(const TransferOutcome& outcome)
{
    // Any status or any byte received means something answered, so the host counts as reached even
    // if the transfer then failed.
    if (outcome.status != 0 || outcome.received != 0) {
        return false;
    }
    switch (outcome.networkError) {
        case QNetworkReply::HostNotFoundError:
        case QNetworkReply::ConnectionRefusedError:
        case QNetworkReply::TimeoutError:
        case QNetworkReply::UnknownNetworkError:
            return true;
        default:
            // Other errors, such as TLS or protocol ones, came from a host that answered; an idle
            // cut-off with nothing received counts as silence.
            return outcome.idleTimeout;
    }
}

}  // namespace

HostCheck::HostCheck(QNetworkAccessManager& network, const QString& host, const QString& primary,
                     const CheckSettings& config)
    : manager(network), primaryHost(primary), settings(config)
{
    report.host = host;
}

void HostCheck::fetchManifest(std::function<void()> done)
{
    // Queued, so the transfer starts from the event loop and never inside the caller; done
    // therefore always runs later, from the transfer's end.
    QMetaObject::invokeMethod(
        this,
        [this, done = std::move(done)] {
            auto* transfer =
                new CheckTransfer(manager, manifestUrl(report.host), settings.limits, std::nullopt,
                                  static_cast<std::uint64_t>(settings.limits.manifestBytes),
                                  [this, done](CheckTransfer& ended) {
                                      judgeManifest(ended);
                                      // deleteLater and not delete, because this callback runs
                                      // from within the transfer's own reply signals.
                                      ended.deleteLater();
                                      done();
                                  });
            // Parented to this check, so a transfer still running goes when the check is
            // destroyed.
            transfer->setParent(this);
        },
        Qt::QueuedConnection);
}

void HostCheck::failManifest(const QString& reason)
{
    report.failures.push_back({manifestEntry(), reason, manifestUrl(report.host).toString()});
}

void HostCheck::judgeManifest(CheckTransfer& transfer)
{
    const TransferOutcome& outcome = transfer.outcome;
    // Tested before failureReason, which names tooLong only for a listed file; a manifest cut off
    // at manifestBytes would otherwise pass unparsed.
    if (outcome.tooLong) {
        failManifest(check_text::manifestTooLarge(
            static_cast<std::uint64_t>(settings.limits.manifestBytes)));
        return;
    }
    if (auto reason = failureReason(outcome, std::nullopt, settings.limits, settings.caGiven)) {
        failManifest(*reason);
        return;
    }
    // Only a warning: a manifest a cache may keep too long is still read and its files checked.
    if (auto warning = manifestCacheWarning(outcome.cacheControl)) {
        report.warnings << manifestEntry() + QStringLiteral(": ") + *warning;
    }
    // On a fallback host the manifest's URLs name the primary; the text is rewritten to this host
    // before reading, as the bootstrapper does.
    const QByteArray text = report.host == primaryHost
                                ? transfer.body
                                : replaceHostInJson(transfer.body, primaryHost, report.host);
    Result<ManifestContents, QString> read = readManifestText(text, ClientPlatform::Required);
    if (!read) {
        failManifest(check_text::unusableManifest(read.problem(), outcome.contentEncoding));
        return;
    }
    manifest = std::move(read->platforms.at(QLatin1String(config::kPlatformKey)));
    // Set before the Java check: a manifest lacking the Java program still has its files checked,
    // with one failure row added.
    report.manifestOk = true;
    if (manifest->files.count(fs::path(runtime_programs::kJava)) == 0) {
        failManifest(check_text::javaNotListed());
    }

    // The host that served the manifest answers; any other is asked first.
    const QString own = urlHostOf(manifestUrl(report.host));
    for (const auto& [path, file] : manifest->files) {
        const QString name = urlHostOf(file.url);
        // urlHosts keeps the groups in the order their first file appears in the manifest.
        auto found = std::find_if(urlHosts.begin(), urlHosts.end(),
                                  [&name](const UrlHost& known) { return known.name == name; });
        if (found == urlHosts.end()) {
            found = urlHosts.insert(urlHosts.end(), UrlHost{name, {}, 0, UrlHost::State::Unknown});
            if (name == own) {
                // Files on the manifest's own origin skip the one-file probe, since that origin
                // has just answered.
                found->state = UrlHost::State::Reachable;
            }
        }
        // Each file is queued with its listed digest and size, which its transfer is later judged
        // against.
        found->waiting.push_back(
            {displayName(utils::pathToUtf8(path)), file.url, {file.md5, file.size}});
        ++found->files;
        // Totals count every listed file, including those later skipped with an unreachable host.
        report.bytesTotal += file.size;
    }
    report.filesTotal = manifest->files.size();
    judgeUrlHosts();
}

void HostCheck::judgeUrlHosts()
{
    // A client downloads from the host it asked only where the URLs name it.
    const bool named = std::any_of(
        manifest->files.begin(), manifest->files.end(),
        [this](const auto& entry) { return urlNamesHost(entry.second.url, report.host); });
    // An empty manifest names no host but lists nothing either, so there is nothing to fail.
    if (named || manifest->files.empty()) {
        return;
    }
    QStringList names;
    for (const UrlHost& urlHost : urlHosts) {
        names << urlHost.name;
    }
    // For the primary the failure is recorded but the queues stay, so its files are still fetched
    // from wherever they point.
    if (report.host == primaryHost) {
        failManifest(check_text::noUrlNamesPrimary(report.host, names));
        return;
    }
    // Its files would all come from elsewhere: asking for them would vouch
    // for another host.
    failManifest(check_text::noUrlNamesFallback(report.host, primaryHost, names));
    // Clearing the queues makes fetchFiles finish at once; filesChecked is set to the total so
    // progress reads as complete.
    urlHosts.clear();
    report.filesChecked = report.filesTotal;
}

void HostCheck::fetchFiles(std::function<void(const UnreachableHost&)> unreachable,
                           std::function<void()> progress, std::function<void()> done)
{
    onUnreachable = std::move(unreachable);
    onProgress = std::move(progress);
    onFilesDone = std::move(done);
    QMetaObject::invokeMethod(
        this, [this] { startMore(); }, Qt::QueuedConnection);
}

void HostCheck::startMore()
{
    // Positions rather than iterators: each transfer's callback captures its group's index, and
    // urlHosts is not resized once files start.
    for (std::size_t index = 0; index < urlHosts.size(); ++index) {
        UrlHost& urlHost = urlHosts[index];
        // A Probing group gets no second transfer until its first ends, and an Unknown one turns
        // Probing with its first file. Example: with parallel 4, an unknown group first in line
        // with 5 files and a reachable one with 10 give one transfer to the first and three to the
        // second.
        while (running < settings.parallel && !urlHost.waiting.empty() &&
               urlHost.state != UrlHost::State::Probing) {
            if (urlHost.state == UrlHost::State::Unknown) {
                urlHost.state = UrlHost::State::Probing;
            }
            QueuedFile next = std::move(urlHost.waiting.front());
            urlHost.waiting.pop_front();
            ++running;
            // sizeLimit 0 is not used for a file: the transfer takes its limit from the listed
            // size.
            auto* transfer =
                new CheckTransfer(manager, next.url, settings.limits, next.listed, 0,
                                  [this, index, path = next.path](CheckTransfer& ended) {
                                      fileDone(ended, index, path);
                                  });
            transfer->setParent(this);
        }
    }
    const bool waiting = std::any_of(urlHosts.begin(), urlHosts.end(), [](const UrlHost& urlHost) {
        return !urlHost.waiting.empty();
    });
    // Runs after every transfer ends, so the last one to end finishes the files; with no groups at
    // all, as without a usable manifest, it finishes on the first call.
    if (running == 0 && !waiting) {
        finishFiles();
    }
}

void HostCheck::fileDone(CheckTransfer& transfer, std::size_t index, const QString& path)
{
    --running;
    UrlHost& urlHost = urlHosts[index];
    // Only a group's probe can mark it unreachable; once any file of it answered, later failures
    // of it are ordinary file failures.
    if (urlHost.state == UrlHost::State::Probing && cannotBeReached(transfer.outcome)) {
        const UnreachableHost entry{
            urlHost.name, urlHost.files,
            failureReason(transfer.outcome, transfer.listed, settings.limits, settings.caGiven)
                .value_or(QString())};
        report.unreachable.push_back(entry);
        // The +1 counts the probe itself along with the queued files it spared.
        report.filesChecked += urlHost.waiting.size() + 1;
        urlHost.waiting.clear();
        onUnreachable(entry);
    } else {
        // Turning Reachable releases the rest of the group's queue on the next startMore.
        urlHost.state = UrlHost::State::Reachable;
        judgeFile(transfer, path);
    }
    transfer.deleteLater();
    onProgress();
    // Queued, so new transfers start after this callback returns rather than from within the ended
    // transfer's signal.
    QMetaObject::invokeMethod(
        this, [this] { startMore(); }, Qt::QueuedConnection);
}

void HostCheck::judgeFile(CheckTransfer& transfer, const QString& path)
{
    ++report.filesChecked;
    if (auto reason =
            failureReason(transfer.outcome, transfer.listed, settings.limits, settings.caGiven)) {
        report.failures.push_back({path, *reason, transfer.url.toString()});
        return;
    }
    ++report.filesOk;
    // listed is always set for a file transfer, so dereferencing it here holds.
    report.bytesOk += transfer.listed->size;
    if (isObjectUrl(transfer.url, transfer.listed->md5)) {
        ++objects;
        // keptForLong judges the Cache-Control a content-addressed URL came with; those it rejects
        // are gathered into one note.
        if (!keptForLong(transfer.outcome.cacheControl)) {
            shortLivedObjects.emplace_back(path, transfer.outcome.cacheControl);
        }
    }
}

void HostCheck::finishFiles()
{
    // startMore is queued after every file, so several calls can find nothing left; only the first
    // proceeds, since onFilesDone is emptied below.
    if (!onFilesDone) {
        return;  // already finished
    }
    // Manifest and file failures are sorted together by path; std::sort leaves the order of rows
    // with equal paths unfixed.
    std::sort(report.failures.begin(), report.failures.end(),
              [](const CheckFailure& a, const CheckFailure& b) { return a.path < b.path; });
    if (!shortLivedObjects.empty()) {
        // min_element compares the pairs, so the note's example is the short-lived object with the
        // smallest path.
        const auto first = std::min_element(shortLivedObjects.begin(), shortLivedObjects.end());
        report.notes << cache_text::objectsNotKept(shortLivedObjects.size(), objects, first->first,
                                                   first->second);
    }
    // Moved out and cleared before the call, so a finishFiles reached again from within done
    // returns at once.
    const auto done = std::move(onFilesDone);
    onFilesDone = nullptr;
    done();
}

}  // namespace publish
