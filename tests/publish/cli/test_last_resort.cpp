/*
 * Checks runGuarded, which runs a program body and reports to the given stream. A normal return
 * passes its status through and writes nothing. Any exception that escapes becomes one prefixed
 * "internal error" line and the usage-or-I/O status.
 */
#include "publish/cli/last_resort.h"
#include "publish/common/diagnostics.h"

#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>
#include <string>

using namespace publish;

namespace {

TEST(LastResort, PassesTheProgramsStatusOnAndSaysNothing)
{
    std::ostringstream err;
    // The returned status is not rewritten, even when it is a failure status such as
    // kExitCheckFailed.
    EXPECT_EQ(runGuarded([] { return kExitCheckFailed; }, err), kExitCheckFailed);
    EXPECT_EQ(err.str(), "");
}

TEST(LastResort, EndsAnEscapedExceptionWithOneLineAndTheUsageStatus)
{
    struct Case {
        const char* name;
        std::function<int()> program;
        std::string line;
    };
    // A message with newlines is flattened to one line ("first\nsecond\n" gives "first second"),
    // and a thrown non-exception value such as an int prints the fixed text "unknown exception".
    const Case cases[] = {
        {"a standard exception", []() -> int { throw std::runtime_error("no more memory"); },
         "vellquarn-publish: internal error: no more memory\n"},
        {"a text over several lines", []() -> int { throw std::logic_error("first\nsecond\n"); },
         "vellquarn-publish: internal error: first second\n"},
        {"anything else", []() -> int { throw 42; },
         "vellquarn-publish: internal error: unknown exception\n"},
    };
    for (const Case& c : cases) {
        std::ostringstream err;
        EXPECT_EQ(runGuarded(c.program, err), kExitUsageOrIo) << c.name;
        EXPECT_EQ(err.str(), c.line) << c.name;
    }
}

}  // namespace
