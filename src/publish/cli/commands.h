#pragma once

#include <ostream>
#include <string>
#include <vector>

// The command line and its output (publish/cli): the options and help texts,
// each command's run from its arguments to its exit status, and the last
// resort for an escaped exception. It calls on the other jobs and owns none
// of their rules.
//
// The program: parses the command line and runs the command. Results go to
// out, problems to err one line each, progress to err only when it is a
// terminal. The check command needs a QCoreApplication on the calling thread.
namespace publish {

// args: the arguments after the program's name. Returns the exit status.
int runCommandLine(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                   bool errIsTerminal);

}  // namespace publish
