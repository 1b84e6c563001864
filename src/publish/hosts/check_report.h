#pragma once

#include "publish/hosts/check_failures.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <vector>

// What the check of the content hosts found, host by host, and how it is
// shown: the table of failures, a summary line, the exit status. Pure
// functions; any thread.
namespace publish {

struct HostReport {
    QString host;
    bool manifestOk = false;
    std::uint64_t filesChecked = 0;  // so far, ok or not
    std::uint64_t filesOk = 0;
    std::uint64_t filesTotal = 0;
    std::uint64_t bytesOk = 0;
    std::uint64_t bytesTotal = 0;
    std::vector<CheckFailure> failures;
    std::vector<UnreachableHost> unreachable;
    // Where this host's release differs from the primary host's (a fallback
    // only): what a client on this host would get that a client on the
    // primary would not.
    std::vector<CheckFailure> skew;
    QString skewAgainst;  // the primary host, when compared
    // What does not fail the check: headers a cache in front of the host
    // would act on.
    QStringList warnings;
    QStringList notes;
};

// The failures of every host (and the skew, unless allowed) as a table with
// a header line, columns aligned; empty when there are none.
QString failureTable(const std::vector<HostReport>& reports, bool allowSkew);
// "cdn.example: 325/326 files ok, 85.0 of 85.1 MB" (or the manifest failed),
// and how many files differ from the primary's release.
QString summaryLine(const HostReport& report);
// True when the host would serve a complete, intact runtime (and the
// primary's release, unless skew is allowed).
bool hostPasses(const HostReport& report, bool allowSkew);
// 0 when every host passes, 1 otherwise (or when there is none).
int checkExitStatus(const std::vector<HostReport>& reports, bool allowSkew);
// Everything the check found as one JSON document, for a program to read:
// each host (in the order of reports) with its role, verdict, manifest,
// figures, failures, unreachable URL hosts, skew, warnings and notes, and
// the exit status. UTF-8, ending in a newline.
QByteArray checkJson(const std::vector<HostReport>& reports, const QString& primaryHost,
                     bool allowSkew);

}  // namespace publish
