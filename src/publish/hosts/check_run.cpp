/*
 * Checks several hosts at once on one local event loop and one network manager. Every HostCheck
 * fetches its manifest first. Only when the last manifest is in are releases compared with the
 * primary's and file transfers started, so skew is set before any file is asked for. The loop
 * quits once every host has called hostDone, and the reports are then moved out in the order of
 * hosts.
 */
#include "publish/hosts/check_run.h"

#include "publish/hosts/release_skew.h"

#include <QEventLoop>
#include <QNetworkAccessManager>

#include <memory>

namespace publish {

namespace {

void compareReleases(const QString& primaryHost, std::vector<std::unique_ptr<HostCheck>>& checks)
{
    const HostCheck* primary = nullptr;
    for (const auto& check : checks) {
        // When the primary's manifest is missing, no host is compared and every skewAgainst stays
        // empty.
        if (check->report.host == primaryHost && check->manifest) {
            primary = check.get();
        }
    }
    if (primary == nullptr) {
        return;
    }
    for (const auto& check : checks) {
        if (check.get() != primary && check->manifest) {
            check->report.skewAgainst = primaryHost;
            check->report.skew = releaseSkew(*primary->manifest, *check->manifest, primaryHost);
        }
    }
}

}  // namespace

std::vector<HostReport> checkHosts(const QString& primaryHost, const std::vector<QString>& hosts,
                                   const CheckSettings& settings, const CheckEvents& events)
{
    QEventLoop loop;
    QNetworkAccessManager manager;
    std::vector<std::unique_ptr<HostCheck>> checks;
    for (const QString& host : hosts) {
        checks.push_back(std::make_unique<HostCheck>(manager, host, primaryHost, settings));
    }
    std::vector<const HostReport*> sofar;
    for (const auto& check : checks) {
        sofar.push_back(&check->report);
    }

    // Both counters start at the number of hosts and are decremented by the callbacks below, which
    // run inside loop.exec.
    std::size_t manifestsDue = checks.size();
    std::size_t hostsDue = checks.size();
    const auto hostDone = [&] {
        if (--hostsDue == 0) {
            // Queued behind the deferred deletions of the last transfers, so
            // that they go in this loop too.
            QMetaObject::invokeMethod(
                &loop, [&loop] { loop.quit(); }, Qt::QueuedConnection);
        }
    };
    const auto allManifests = [&] {
        compareReleases(primaryHost, checks);
        for (const auto& check : checks) {
            HostCheck* host = check.get();
            // sofar holds pointers to every check's report, so each progress call sees the current
            // counts of all hosts, not just this one.
            check->fetchFiles(
                [&events, host](const UnreachableHost& unreachable) {
                    if (events.unreachable) {
                        events.unreachable(host->report, unreachable);
                    }
                },
                [&events, &sofar] {
                    if (events.progress) {
                        events.progress(sofar);
                    }
                },
                hostDone);
        }
    };
    for (const auto& check : checks) {
        check->fetchManifest([&] {
            if (--manifestsDue == 0) {
                allManifests();
            }
        });
    }
    // With no hosts no callback would ever quit the loop, so it is not started.
    if (!checks.empty()) {
        loop.exec();
    }
    std::vector<HostReport> reports;
    for (const auto& check : checks) {
        // Reports are moved out, leaving each check's report empty just before the checks are
        // destroyed on return.
        reports.push_back(std::move(check->report));
    }
    return reports;
}

}  // namespace publish
