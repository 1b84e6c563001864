/*
 * Parses content host names as a name with an optional :port, and compares hosts and https URLs by
 * lower-case name and port, with 443 standing in for an absent port.
 */
#include "publish/hosts/host_syntax.h"

#include <QRegularExpression>

namespace publish {

namespace check_text {

QString invalidHost()
{
    return QStringLiteral("not a host name, nor host:port");
}

QString sameAsPrimary(const QString& primaryHost)
{
    return QStringLiteral("the same host as --primary %1: give the other content host")
        .arg(primaryHost);
}

QString onlyWhich()
{
    return QStringLiteral("give primary or fallback");
}

}  // namespace check_text

namespace {

constexpr int kHttpsPort = 443;

QRegularExpressionMatch matchHost(const QString& host)
{
    // Up to five digits match, so 99999 still matches and the range is left to isValidHost; group
    // 3 is the port without its colon.
    static const QRegularExpression pattern(QStringLiteral("^([A-Za-z0-9.-]+)(:([0-9]{1,5}))?$"));
    return pattern.match(host);
}

// The lower-case name and the port of a valid host.
std::pair<QString, int> nameAndPort(const QString& host)
{
    // Meant for hosts isValidHost accepts: on no match the captures are empty, giving an empty
    // name and port 443.
    const QRegularExpressionMatch match = matchHost(host);
    const QString port = match.captured(3);
    return {match.captured(1).toLower(), port.isEmpty() ? kHttpsPort : port.toInt()};
}

}  // namespace

bool isValidHost(const QString& host)
{
    const QRegularExpressionMatch match = matchHost(host);
    if (!match.hasMatch()) {
        return false;
    }
    const QString port = match.captured(3);
    // Example: host:0 and host:70000 fail, while host:443 and a bare host pass.
    return port.isEmpty() || (port.toInt() >= 1 && port.toInt() <= 65535);
}

bool sameHost(const QString& a, const QString& b)
{
    return nameAndPort(a) == nameAndPort(b);
}

bool urlNamesHost(const QUrl& url, const QString& host)
{
    return url.scheme() == QLatin1String("https") &&
           std::pair{url.host().toLower(), url.port(kHttpsPort)} == nameAndPort(host);
}

}  // namespace publish
