#include "bootstrapper/low_speed_guard.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct GuardCase {
    const char* name;
    std::vector<std::vector<qint64>> windows;  // the chunks of each window
    std::vector<bool> tooSlow;                 // the verdict at each window's end
};

void PrintTo(const GuardCase& c, std::ostream* out)
{
    *out << c.name;
}

class LowSpeed : public ::testing::TestWithParam<GuardCase> {};

TEST_P(LowSpeed, JudgesEachWindowOnItsOwnBytes)
{
    LowSpeedGuard guard(1024);
    std::vector<bool> verdicts;
    for (const auto& window : GetParam().windows) {
        for (const qint64 chunk : window) {
            guard.add(chunk);
        }
        verdicts.push_back(guard.windowTooSlow());
    }
    EXPECT_EQ(verdicts, GetParam().tooSlow);
}

INSTANTIATE_TEST_SUITE_P(
    Transfers, LowSpeed,
    ::testing::Values(GuardCase{"Steady", {{4096}, {1024}, {512, 512}}, {false, false, false}},
                      GuardCase{"NothingArrives", {{}}, {true}},
                      GuardCase{"ATrickleOfSingleBytes", {{1, 1, 1, 1}, {1}}, {true, true}},
                      // A burst in one window does not carry over into the next.
                      GuardCase{"BurstThenSilence", {{1 << 20}, {}}, {false, true}},
                      GuardCase{"OneByteShortOfTheMinimum", {{1023}, {1024}}, {true, false}}),
    [](const ::testing::TestParamInfo<GuardCase>& row) { return std::string(row.param.name); });

}  // namespace
