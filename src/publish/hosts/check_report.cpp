/*
 * Turns the HostReports of a check into what users and programs see. failureTable and summaryLine
 * give text for err and out. hostPasses gives one host's verdict and checkExitStatus combines
 * them; checkJson reuses both, so its verdicts and status match the exit status. allowSkew is
 * shared by all of them: when set, skew leaves the table and no longer fails a host, though the
 * JSON still lists it with allowed true.
 */
#include "publish/hosts/check_report.h"

#include "build_config.h"
#include "publish/common/diagnostics.h"
#include "publish/common/progress.h"
#include "publish/hosts/manifest_url.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <array>

namespace publish {

QString failureTable(const std::vector<HostReport>& reports, bool allowSkew)
{
    // The URL last: long, and the reason reads best beside the path.
    using Row = std::array<QString, 4>;
    std::vector<Row> rows{{QStringLiteral("HOST"), QStringLiteral("PATH"), QStringLiteral("REASON"),
                           QStringLiteral("URL")}};
    for (const HostReport& report : reports) {
        // A copy, so skew can be appended for the table without changing the report.
        std::vector<CheckFailure> failures = report.failures;
        if (!allowSkew) {
            failures.insert(failures.end(), report.skew.begin(), report.skew.end());
        }
        for (const CheckFailure& failure : failures) {
            rows.push_back({report.host, failure.path, failure.reason,
                            failure.url.isEmpty() ? QStringLiteral("-") : failure.url});
        }
    }
    // Only the header row is left when no host has a failure (or unallowed skew), and then the
    // table is empty.
    if (rows.size() == 1) {
        return QString();
    }
    // Each width is the longest cell in its column, header included, so every row lines up.
    std::array<qsizetype, std::tuple_size_v<Row>> widths{};
    for (const Row& row : rows) {
        for (std::size_t column = 0; column < row.size(); ++column) {
            widths[column] = std::max<qsizetype>(widths[column], row[column].size());
        }
    }
    QString table;
    for (const Row& row : rows) {
        // The last column (the URL) gets no padding, so no line ends in spaces.
        for (std::size_t column = 0; column + 1 < row.size(); ++column) {
            table +=
                row[column].leftJustified(static_cast<int>(widths[column])) + QStringLiteral("  ");
        }
        table += row.back() + QLatin1Char('\n');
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
    // skewAgainst is set only when this host was compared with the primary's manifest; an empty
    // skew then means the same release.
    if (!report.skewAgainst.isEmpty()) {
        line += report.skew.empty() ? QStringLiteral("; the same release as ") + report.skewAgainst
                                    : QStringLiteral("; another release than %1 (%2 files differ)")
                                          .arg(report.skewAgainst)
                                          .arg(report.skew.size());
    }
    return line;
}

bool hostPasses(const HostReport& report, bool allowSkew)
{
    // Besides having no failures, a host must count every listed file ok and have no unreachable
    // URL host. Skew fails it only without allowSkew.
    return report.manifestOk && report.failures.empty() && report.unreachable.empty() &&
           report.filesOk == report.filesTotal && (allowSkew || report.skew.empty());
}

int checkExitStatus(const std::vector<HostReport>& reports, bool allowSkew)
{
    const bool complete =
        std::all_of(reports.begin(), reports.end(),
                    [allowSkew](const HostReport& r) { return hostPasses(r, allowSkew); });
    // An empty list of reports fails, so a run that checked no host never reports success.
    return complete && !reports.empty() ? kExitOk : kExitCheckFailed;
}

namespace {

QJsonValue urlValue(const QString& url)
{
    // An empty URL becomes JSON null rather than "", marking that there was none.
    return url.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(url);
}

QJsonArray failuresJson(const std::vector<CheckFailure>& failures)
{
    QJsonArray array;
    for (const CheckFailure& failure : failures) {
        array.append(QJsonObject{{QStringLiteral("path"), failure.path},
                                 {QStringLiteral("url"), urlValue(failure.url)},
                                 {QStringLiteral("reason"), failure.reason}});
    }
    return array;
}

QJsonValue count(std::uint64_t value)
{
    // Counts go out as qint64 because QJsonValue holds no unsigned integers.
    return QJsonValue(static_cast<qint64>(value));
}

}  // namespace

QByteArray checkJson(const std::vector<HostReport>& reports, const QString& primaryHost,
                     bool allowSkew)
{
    // Drops the first character of config::kManifestPath so it compares with the path the failures
    // record for the manifest.
    const QString manifestPath = QLatin1String(config::kManifestPath).mid(1);
    QJsonArray hosts;
    for (const HostReport& report : reports) {
        // A manifest that was usable but still has a failure under its path gets usable true and
        // ok false.
        const bool manifestFailed =
            std::any_of(report.failures.begin(), report.failures.end(),
                        [&manifestPath](const CheckFailure& f) { return f.path == manifestPath; });
        QJsonArray unreachable;
        for (const UnreachableHost& entry : report.unreachable) {
            unreachable.append(QJsonObject{{QStringLiteral("url_host"), entry.urlHost},
                                           {QStringLiteral("files"), count(entry.files)},
                                           {QStringLiteral("reason"), entry.reason}});
        }
        QJsonValue skew(QJsonValue::Null);
        if (!report.skewAgainst.isEmpty()) {
            skew = QJsonObject{{QStringLiteral("against"), report.skewAgainst},
                               {QStringLiteral("allowed"), allowSkew},
                               {QStringLiteral("files"), failuresJson(report.skew)}};
        }
        hosts.append(QJsonObject{
            {QStringLiteral("host"), report.host},
            {QStringLiteral("role"),
             report.host == primaryHost ? QStringLiteral("primary") : QStringLiteral("fallback")},
            {QStringLiteral("ok"), hostPasses(report, allowSkew)},
            {QStringLiteral("manifest"),
             QJsonObject{{QStringLiteral("url"), manifestUrl(report.host).toString()},
                         {QStringLiteral("usable"), report.manifestOk},
                         {QStringLiteral("ok"), report.manifestOk && !manifestFailed}}},
            {QStringLiteral("files_total"), count(report.filesTotal)},
            {QStringLiteral("files_ok"), count(report.filesOk)},
            {QStringLiteral("bytes_total"), count(report.bytesTotal)},
            {QStringLiteral("bytes_ok"), count(report.bytesOk)},
            {QStringLiteral("failures"), failuresJson(report.failures)},
            {QStringLiteral("unreachable"), unreachable},
            {QStringLiteral("skew"), skew},
            {QStringLiteral("warnings"), QJsonArray::fromStringList(report.warnings)},
            {QStringLiteral("notes"), QJsonArray::fromStringList(report.notes)},
        });
    }
    // The status here is the same value the process exits with, so a reader of the JSON needs
    // nothing else.
    const QJsonObject document{{QStringLiteral("status"), checkExitStatus(reports, allowSkew)},
                               {QStringLiteral("hosts"), hosts}};
    return QJsonDocument(document).toJson(QJsonDocument::Indented);
}

}  // namespace publish
