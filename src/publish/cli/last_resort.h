#pragma once

#include <QString>

#include <functional>
#include <ostream>

// The program's last resort: an exception no command expected ends the run
// in an orderly way, with one line and a status a script can tell, rather
// than in an abort and a core dump. Main thread.
namespace publish {

namespace last_resort_text {
QString internalError(const QString& what);
}  // namespace last_resort_text

// program's status, or kExitUsageOrIo after one line on err when an
// exception escapes it.
int runGuarded(const std::function<int()>& program, std::ostream& err);

}  // namespace publish
