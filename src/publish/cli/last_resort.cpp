#include "publish/cli/last_resort.h"

#include "publish/common/diagnostics.h"

#include <exception>

namespace publish {

namespace last_resort_text {

QString internalError(const QString& what)
{
    return QStringLiteral("internal error: ") + what;
}

}  // namespace last_resort_text

int runGuarded(const std::function<int()>& program, std::ostream& err)
{
    QString what;
    try {
        return program();
    } catch (const std::exception& exception) {
        what = QString::fromLocal8Bit(exception.what()).simplified();
    } catch (...) {
        what = QStringLiteral("unknown exception");
    }
    err << usageLine(last_resort_text::internalError(what)) << std::flush;
    return kExitUsageOrIo;
}

}  // namespace publish
