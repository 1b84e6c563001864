#include "utils/open_files.h"

#include <sys/resource.h>

#include <algorithm>

namespace utils {

void raiseOpenFileLimit()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) {
        return;
    }
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) {
        return;
    }
    // macOS refuses a soft limit above OPEN_MAX, an unlimited one among them.
    constexpr rlim_t kMacPerProcessMaximum = 10240;
    raised.rlim_cur = std::min(limit.rlim_max, kMacPerProcessMaximum);
    if (raised.rlim_cur > limit.rlim_cur) {
        ::setrlimit(RLIMIT_NOFILE, &raised);
    }
}

}  // namespace utils
