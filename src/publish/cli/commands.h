#pragma once

#include <ostream>
#include <string>
#include <vector>

// The program: parses the command line and runs the command. Results go to
// out, problems to err one line each, progress to err only when it is a
// terminal. The check command needs a QCoreApplication on the calling thread.
namespace publish {

// args: the arguments after the program's name. Returns the exit status.
int runCommandLine(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                   bool errIsTerminal);

}  // namespace publish
