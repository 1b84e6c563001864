#include "publish/hosts/host_syntax.h"

#include <QRegularExpression>

namespace publish {

namespace check_text {

QString invalidHost()
{
    return QStringLiteral("not a host name, nor host:port");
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

}  // namespace publish
