#include "publish/commands.h"

#include <QCoreApplication>

#include <unistd.h>

#include <iostream>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    // Taken as bytes before Qt sees them: paths need not be text.
    const std::vector<std::string> args(argv + 1, argv + argc);
    QCoreApplication application(argc, argv);
    return publish::runCommandLine(args, std::cout, std::cerr, ::isatty(STDERR_FILENO) == 1);
}
