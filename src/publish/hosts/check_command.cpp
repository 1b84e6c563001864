/*
 * Runs the check command end to end. It optionally trusts the --ca file, picks the primary and/or
 * fallback host by --only, and checks them together through checkHosts. While that runs, a
 * progress line and unreachable-host problems go to err. Afterwards each host's warnings, notes
 * and any allowed skew go to err, then the failure table; out gets either the JSON document or one
 * summary line per host. The exit status comes from checkExitStatus, or is kExitUsageOrIo when the
 * CA file is refused, before any host is asked.
 */
#include "publish/hosts/check_command.h"

#include "publish/common/diagnostics.h"
#include "publish/common/progress.h"
#include "publish/hosts/ca_file.h"
#include "publish/hosts/check_report.h"
#include "publish/hosts/check_run.h"

#include <QStringList>

namespace publish {

int runCheck(const Options& options, std::ostream& out, std::ostream& err, bool errIsTerminal)
{
    CheckSettings settings;
    // The CA file is handled before checkHosts opens any connection, since trustCaFile changes the
    // default configuration that connections take.
    if (options.caFile) {
        const Result<QStringList> trusted = trustCaFile(*options.caFile);
        if (!trusted) {
            err << problemLine(trusted.problem());
            return kExitUsageOrIo;
        }
        settings.caGiven = *trusted;
    }
    std::vector<QString> hosts;
    // When both hosts are checked the primary is pushed first, so reports come back in the order
    // primary, fallback.
    if (options.only != CheckedHost::Fallback) {
        hosts.push_back(options.primaryHost);
    }
    if (options.only != CheckedHost::Primary) {
        hosts.push_back(options.fallbackHost);
    }
    std::vector<HostReport> reports;
    {
        ProgressLine line(err, errIsTerminal);
        CheckEvents events;
        events.unreachable = [&line, &err](const HostReport& report,
                                           const UnreachableHost& unreachable) {
            // The progress line is cleared first so the problem does not print over it.
            line.clear();
            err << problemLine(
                {report.host, check_text::filesUnreachable(unreachable.urlHost, unreachable.files,
                                                           report.filesTotal, unreachable.reason)});
        };
        events.progress = [&line](const std::vector<const HostReport*>& sofar) {
            QStringList counts;
            for (const HostReport* report : sofar) {
                counts << report->host + QStringLiteral(": ") +
                              countText(report->filesChecked, report->filesTotal, report->bytesOk,
                                        report->bytesTotal);
            }
            line.show(counts.join(QStringLiteral("  ")));
        };
        reports = checkHosts(options.primaryHost, hosts, settings, events);
    }
    for (const HostReport& report : reports) {
        for (const QString& text : report.warnings + report.notes) {
            err << problemLine({report.host, text});
        }
        // With --allow-skew the differing files are left out of the table, so this one line per
        // host still tells of them.
        if (options.allowSkew && !report.skew.empty()) {
            err << problemLine(
                {report.host, check_text::skewAllowed(report.skewAgainst, report.skew.size())});
        }
    }
    err << failureTable(reports, options.allowSkew).toStdString();
    if (options.json) {
        // Standard output holds the document alone, for a program to read.
        out << checkJson(reports, options.primaryHost, options.allowSkew).toStdString();
    } else {
        for (const HostReport& report : reports) {
            out << summaryLine(report).toStdString() << '\n';
        }
    }
    return checkExitStatus(reports, options.allowSkew);
}

}  // namespace publish
