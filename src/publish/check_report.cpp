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

QString noFailures()
{
    return QStringLiteral("no failures");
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

std::optional<QString> failureReason(const TransferOutcome& outcome,
                                     const std::optional<ListedFile>& listed, int idleSeconds)
{
    if (outcome.idleTimeout) {
        return check_text::idle(idleSeconds);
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

QString failureTable(const std::vector<HostReport>& reports)
{
    QStringList hosts{QStringLiteral("HOST")};
    QStringList paths{QStringLiteral("PATH")};
    QStringList reasons{QStringLiteral("REASON")};
    for (const HostReport& report : reports) {
        for (const CheckFailure& failure : report.failures) {
            hosts << report.host;
            paths << failure.path;
            reasons << failure.reason;
        }
    }
    if (hosts.size() == 1) {
        return check_text::noFailures() + QLatin1Char('\n');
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
    return report.host + QStringLiteral(": ") +
           QStringLiteral("%1/%2 files ok, %3 of %4")
               .arg(report.filesOk)
               .arg(report.filesTotal)
               .arg(QString::number(static_cast<double>(report.bytesOk) / 1e6, 'f', 1),
                    megabytes(report.bytesTotal));
}

int checkExitStatus(const std::vector<HostReport>& reports)
{
    const bool complete = std::all_of(reports.begin(), reports.end(), [](const HostReport& r) {
        return r.manifestOk && r.failures.empty() && r.filesOk == r.filesTotal;
    });
    return complete && !reports.empty() ? kExitOk : kExitCheckFailed;
}

}  // namespace publish
