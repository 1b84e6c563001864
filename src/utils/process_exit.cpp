#include "utils/process_exit.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>

namespace utils {

void exitNow(int status)
{
    std::cout.flush();
    std::cerr.flush();
    static_cast<void>(std::fflush(nullptr));
    // std::quick_exit is missing from macOS before 15.
    std::_Exit(status);
}

}  // namespace utils
