#include "publish/hosts/check_report.h"

#include "publish/common/diagnostics.h"
#include "publish/common/progress.h"

#include <algorithm>

namespace publish {

QString failureTable(const std::vector<HostReport>& reports, bool allowSkew)
{
    QStringList hosts{QStringLiteral("HOST")};
    QStringList paths{QStringLiteral("PATH")};
    QStringList reasons{QStringLiteral("REASON")};
    for (const HostReport& report : reports) {
        std::vector<CheckFailure> rows = report.failures;
        if (!allowSkew) {
            rows.insert(rows.end(), report.skew.begin(), report.skew.end());
        }
        for (const CheckFailure& failure : rows) {
            hosts << report.host;
            paths << failure.path;
            reasons << failure.reason;
        }
    }
    if (hosts.size() == 1) {
        return QString();
    }
    const auto width = [](const QStringList& column) {
        qsizetype widest = 0;
        for (const QString& cell : column) {
            widest = std::max<qsizetype>(widest, cell.size());
        }
        return static_cast<int>(widest);
    };
    const int hostWidth = width(hosts);
    const int pathWidth = width(paths);
    QString table;
    for (int row = 0; row < static_cast<int>(hosts.size()); ++row) {
        table += hosts[row].leftJustified(hostWidth) + QStringLiteral("  ") +
                 paths[row].leftJustified(pathWidth) + QStringLiteral("  ") + reasons[row] +
                 QLatin1Char('\n');
    }
    return table;
}

QString summaryLine(const HostReport& report)
{
    if (!report.manifestOk) {
        return report.host + QStringLiteral(": no usable manifest");
    }
    QString line = report.host + QStringLiteral(": ") +
                   QStringLiteral("%1/%2 files ok, %3 of %4")
                       .arg(report.filesOk)
                       .arg(report.filesTotal)
                       .arg(megabyteFigure(report.bytesOk), megabytes(report.bytesTotal));
    if (!report.skewAgainst.isEmpty()) {
        line += report.skew.empty() ? QStringLiteral("; the same release as ") + report.skewAgainst
                                    : QStringLiteral("; another release than %1 (%2 files differ)")
                                          .arg(report.skewAgainst)
                                          .arg(report.skew.size());
    }
    return line;
}

int checkExitStatus(const std::vector<HostReport>& reports, bool allowSkew)
{
    const bool complete =
        std::all_of(reports.begin(), reports.end(), [allowSkew](const HostReport& r) {
            return r.manifestOk && r.failures.empty() && r.unreachable.empty() &&
                   r.filesOk == r.filesTotal && (allowSkew || r.skew.empty());
        });
    return complete && !reports.empty() ? kExitOk : kExitCheckFailed;
}

}  // namespace publish
