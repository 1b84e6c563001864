#include "publish/check_report.h"

#include "publish/diagnostics.h"
#include "publish/lint.h"
#include "publish/progress.h"

#include <QNetworkReply>
#include <QRegularExpression>

#include <algorithm>

namespace publish {

namespace check_text {

QString status(int code)
{
    return QStringLiteral("status %1").arg(code);
}

QString redirect(const QString& target)
{
    return QStringLiteral("redirect to ") + target;
}

QString wrongDigest()
{
    return QStringLiteral("wrong digest");
}

QString wrongSize(std::uint64_t listed, std::uint64_t received, bool more)
{
    return more ? QStringLiteral("wrong size: more than the %1 bytes listed").arg(listed)
                : QStringLiteral("wrong size: %1 bytes, %2 listed").arg(received).arg(listed);
}

QString unreachable(const QString& qtText)
{
    return QStringLiteral("unreachable: ") + qtText;
}

QString tls(const QString& text)
{
    return QStringLiteral("TLS: ") + text;
}

QString idle(int seconds)
{
    return QStringLiteral("unreachable: no data for %1 s").arg(seconds);
}

QString tooSlow(qint64 bytes, int seconds)
{
    return QStringLiteral("too slow: fewer than %1 bytes in %2 s").arg(bytes).arg(seconds);
}

QString manifestTooSlow(int seconds)
{
    return QStringLiteral("too slow: not complete within %1 s").arg(seconds);
}

QString manifestTooLarge(std::uint64_t limit)
{
    return QStringLiteral("manifest larger than %1 bytes").arg(limit);
}

QString unusableManifest(const QString& readerText)
{
    return QStringLiteral("unusable manifest: ") + readerText;
}

QString javaNotListed()
{
    return QStringLiteral("the manifest lists no ") + QLatin1String(kJavaPath);
}

QString invalidHost()
{
    return QStringLiteral("not a host name, nor host:port");
}

QString filesUnreachable(const QString& urlHost, std::uint64_t files, std::uint64_t total,
                         const QString& reason)
{
    if (files == total) {
        return QStringLiteral("all %1 file URLs name %2, %3 (is the manifest's base URL right?)")
            .arg(files)
            .arg(urlHost, reason);
    }
    return QStringLiteral("%1 of %2 file URLs name %3, %4")
        .arg(files)
        .arg(total)
        .arg(urlHost, reason);
}

QString skewChanged(const QString& primaryHost)
{
    return QStringLiteral("another release: differs from the file on ") + primaryHost;
}

QString skewAdded(const QString& primaryHost)
{
    return QStringLiteral("another release: not listed on ") + primaryHost;
}

QString skewRemoved(const QString& primaryHost)
{
    return QStringLiteral("another release: not listed here, but on ") + primaryHost;
}

QString skewAllowed(const QString& primaryHost, std::size_t files)
{
    return QStringLiteral(
               "serves another release than %1 (%2 files differ); allowed by --allow-skew")
        .arg(primaryHost)
        .arg(files);
}

}  // namespace check_text

bool isValidHost(const QString& host)
{
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9.-]+(:([0-9]{1,5}))?$"));
    const QRegularExpressionMatch match = pattern.match(host);
    if (!match.hasMatch()) {
        return false;
    }
    const QString port = match.captured(2);
    return port.isEmpty() || (port.toInt() >= 1 && port.toInt() <= 65535);
}

QUrl manifestUrl(const QString& scheme, const QString& host)
{
    return QUrl(scheme + QStringLiteral("://") + host + QLatin1String(kManifestPath),
                QUrl::StrictMode);
}

namespace {

int seconds(int ms)
{
    return (ms + 999) / 1000;
}

}  // namespace

std::optional<QString> failureReason(const TransferOutcome& outcome,
                                     const std::optional<ListedFile>& listed,
                                     const TransferLimits& limits)
{
    if (outcome.overTime) {
        return check_text::manifestTooSlow(seconds(limits.manifestMs));
    }
    if (outcome.tooSlow) {
        return check_text::tooSlow(limits.lowSpeedBytes, seconds(limits.lowSpeedWindowMs));
    }
    if (outcome.idleTimeout) {
        return check_text::idle(seconds(limits.fileIdleMs));
    }
    if (!outcome.tlsErrors.isEmpty()) {
        return check_text::tls(outcome.tlsErrors.join(QStringLiteral("; ")));
    }
    if (outcome.status >= 300 && outcome.status < 400 && !outcome.redirectTarget.isEmpty()) {
        return check_text::redirect(outcome.redirectTarget.toString());
    }
    if (outcome.status != 0 && outcome.status != 200) {
        return check_text::status(outcome.status);
    }
    if (outcome.tooLong && listed) {
        return check_text::wrongSize(listed->size, outcome.received, true);
    }
    if (outcome.networkError == QNetworkReply::SslHandshakeFailedError) {
        return check_text::tls(outcome.errorText);
    }
    if (outcome.networkError != QNetworkReply::NoError && !outcome.tooLong) {
        return check_text::unreachable(outcome.errorText);
    }
    if (!listed) {
        return std::nullopt;
    }
    if (outcome.received != listed->size) {
        return check_text::wrongSize(listed->size, outcome.received, false);
    }
    if (!outcome.md5 || *outcome.md5 != listed->md5) {
        return check_text::wrongDigest();
    }
    return std::nullopt;
}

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
                       .arg(QString::number(static_cast<double>(report.bytesOk) / 1e6, 'f', 1),
                            megabytes(report.bytesTotal));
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
