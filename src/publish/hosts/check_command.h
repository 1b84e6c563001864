#pragma once

#include "publish/cli/command_line.h"

#include <ostream>

// vellquarn-publish check: both content hosts checked in one run, and what
// it found. Main thread, with a QCoreApplication and no event loop running.
namespace publish {

// Problems (hosts that cannot be reached, headers a cache acts on, the table
// of failures) go to err, one summary line per host to out; progress to err
// when it is a terminal. Returns the exit status.
int runCheck(const Options& options, std::ostream& out, std::ostream& err, bool errIsTerminal);

}  // namespace publish
