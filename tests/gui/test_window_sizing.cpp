/*
 * Checks how status_window sizes a status window. chooseWindowSize takes a text's one-line
 * advance, its wrapped height and a height limit, and returns a window size, label width limits
 * and a word-wrap flag; sizeCase reads one of three cases from that result. One set of rows traces
 * the exact pixel boundaries at the design scale. A second suite checks the same boundaries on
 * several screens through calculateScaledSpecs, and centredPosition is checked for placing a
 * window of any size.
 */
#include "bootstrap_frame/window_sizing.h"
#include "qt_printers.h"

#include <QRect>

#include <gtest/gtest.h>

#include <optional>
#include <ostream>

namespace {

using status_window::DesignSpecs;
using status_window::WindowSizing;

// Expected label maximum width in the Narrow rows, where the label's maximum is not tied to the
// text.
constexpr int kUnlimited = 16777215;

// Which of the three sizes chooseWindowSize picked, from what the window
// applies: a wrapped label; a label held at the text's width; or neither.
enum class SizeCase { Narrow, Widened, Wrapped };

// Reads the case from the result alone; wordWrap is tested first because the Wrapped rows also set
// a label minimum (364), which on its own would read as Widened.
SizeCase sizeCase(const WindowSizing& sizing)
{
    if (sizing.wordWrap) {
        return SizeCase::Wrapped;
    }
    // An engaged minimum width means the label was held at the text's width.
    return sizing.labelMinimumWidth ? SizeCase::Widened : SizeCase::Narrow;
}

// Design scale: one line of text is 20 pixels high, two lines 40.
constexpr int kTwoLines = 40;
constexpr int kNoLimit = 16777215;

// The first three fields are the inputs to chooseWindowSize; the rest are the expected result.
struct SizingCase {
    int textAdvance;
    int wrappedTextHeight;
    int heightLimit;
    SizeCase sizeCase;
    QSize window;
    int labelMaximum;
    std::optional<int> labelMinimum;
    bool wordWrap;
};

// Prints only the inputs, so a failing row is named by what was passed in.
std::ostream& operator<<(std::ostream& out, const SizingCase& c)
{
    return out << "advance " << c.textAdvance << ", wrapped height " << c.wrappedTextHeight
               << ", limit " << c.heightLimit;
}

class DesignScaleSizing : public ::testing::TestWithParam<SizingCase> {};

// Worked at design scale: any advance up to 75 keeps the Narrow width 181 (106 + 75). An advance
// of 76 gives 106 + 76 = 182, and 364 reaches the maximum 470. At 365 the label wraps at 470 − 106
// = 364. A wrapped height of 60 gives 60 + 16 + 16 = 92, above the least 72, while 500 would give
// 532 and is held to the limit 300.
TEST_P(DesignScaleSizing, PicksCaseSizeAndLabelLimits)
{
    const SizingCase& expected = GetParam();
    // Default DesignSpecs give the design-scale figures listed above the rows.
    const WindowSizing sizing = status_window::chooseWindowSize(
        expected.textAdvance, expected.wrappedTextHeight, expected.heightLimit, DesignSpecs{});
    EXPECT_EQ(sizeCase(sizing), expected.sizeCase);
    EXPECT_EQ(sizing.windowSize, expected.window);
    EXPECT_EQ(sizing.labelMaximumWidth, expected.labelMaximum);
    EXPECT_EQ(sizing.labelMinimumWidth, expected.labelMinimum);
    EXPECT_EQ(sizing.wordWrap, expected.wordWrap);
}

// Design scale: fixed part 106, maximum width 470, least wrapped height 72,
// margins 16 above and below the text.
INSTANTIATE_TEST_SUITE_P(
    Advances, DesignScaleSizing,
    ::testing::Values(
        SizingCase{0, 0, kNoLimit, SizeCase::Narrow, {181, 53}, kUnlimited, std::nullopt, false},
        SizingCase{60, 20, kNoLimit, SizeCase::Narrow, {181, 53}, kUnlimited, std::nullopt, false},
        SizingCase{75, 20, kNoLimit, SizeCase::Narrow, {181, 53}, kUnlimited, std::nullopt, false},
        SizingCase{76, 20, kNoLimit, SizeCase::Widened, {182, 53}, 76, 76, false},
        SizingCase{364, 20, kNoLimit, SizeCase::Widened, {470, 53}, 364, 364, false},
        // One or two lines keep the least wrapped height.
        SizingCase{365, 20, kNoLimit, SizeCase::Wrapped, {470, 72}, 364, 364, true},
        SizingCase{700, kTwoLines, kNoLimit, SizeCase::Wrapped, {470, 72}, 364, 364, true},
        // More lines: the window holds every one of them.
        SizingCase{900, 60, kNoLimit, SizeCase::Wrapped, {470, 92}, 364, 364, true},
        SizingCase{1800, 100, kNoLimit, SizeCase::Wrapped, {470, 132}, 364, 364, true},
        // Never taller than the screen's available height.
        SizingCase{9000, 500, 300, SizeCase::Wrapped, {470, 300}, 364, 364, true}));

// The first set of figures comes from default DesignSpecs. The second comes from a 1440×900 screen
// at ratio 2.0, where the fixed part sums to 159 and every fraction is dropped rather than
// rounded.
TEST(DerivedWidths, TruncateAfterScaling)
{
    const DesignSpecs design;
    EXPECT_EQ(status_window::fixedPart(design), 106);
    EXPECT_EQ(status_window::maximumWidth(design), 470);  // 470.6
    EXPECT_EQ(status_window::wrappedHeight(design), 72);  // 72.08
    EXPECT_EQ(status_window::wrappedLabelWidth(design), 364);

    const DesignSpecs retina = status_window::calculateScaledSpecs(QRect(0, 0, 1440, 900), 2.0);
    EXPECT_EQ(status_window::fixedPart(retina), 2 * 24 + 48 + 9 + 24 + 30);
    EXPECT_EQ(status_window::maximumWidth(retina), 704);   // 271 x 2.6 = 704.6
    EXPECT_EQ(status_window::wrappedHeight(retina), 107);  // 79 x 1.36 = 107.44
}

// The boundaries hold at every scale, not only at the design's.
class ScaledBoundaries : public ::testing::TestWithParam<QRect> {};

// textWidth is the widest advance that keeps the narrow window. One pixel more widens the window
// to fixed + advance, and one pixel past maximumWidth − fixed wraps at that width. Because a
// wrapped height of 0 is passed, the wrapped window takes the least wrapped height.
TEST_P(ScaledBoundaries, SwitchCasesOnePixelPastEachLimit)
{
    // Ratio 1.0, so only the screen rectangle varies between rows.
    const DesignSpecs specs = status_window::calculateScaledSpecs(GetParam(), 1.0);
    const int fixed = status_window::fixedPart(specs);
    const int widest = status_window::maximumWidth(specs);

    EXPECT_EQ(sizeCase(status_window::chooseWindowSize(specs.textWidth, 0, kNoLimit, specs)),
              SizeCase::Narrow);
    const WindowSizing justWider =
        status_window::chooseWindowSize(specs.textWidth + 1, 0, kNoLimit, specs);
    EXPECT_EQ(sizeCase(justWider), SizeCase::Widened);
    EXPECT_EQ(justWider.windowSize.width(), fixed + specs.textWidth + 1);

    const WindowSizing widest1Line =
        status_window::chooseWindowSize(widest - fixed, 0, kNoLimit, specs);
    EXPECT_EQ(sizeCase(widest1Line), SizeCase::Widened);
    EXPECT_EQ(widest1Line.windowSize.width(), widest);

    const WindowSizing wrapped =
        status_window::chooseWindowSize(widest - fixed + 1, 0, kNoLimit, specs);
    EXPECT_EQ(sizeCase(wrapped), SizeCase::Wrapped);
    EXPECT_EQ(wrapped.windowSize, QSize(widest, status_window::wrappedHeight(specs)));
    EXPECT_EQ(wrapped.labelMaximumWidth, widest - fixed);
}

// Each screen rectangle runs through the whole boundary test.
INSTANTIATE_TEST_SUITE_P(Screens, ScaledBoundaries,
                         ::testing::Values(QRect(0, 0, 1920, 1080), QRect(0, 0, 1280, 800),
                                           QRect(0, 0, 3840, 2160), QRect(0, 0, 800, 600)));

// A screen size, a window size and the top-left point expected for the window.
struct CentringCase {
    QSize screen;
    QSize window;
    QPoint expected;
};

// Names a row by its window and screen sizes in failure output.
std::ostream& operator<<(std::ostream& out, const CentringCase& c)
{
    return out << "window " << c.window.width() << "x" << c.window.height() << " on "
               << c.screen.width() << "x" << c.screen.height();
}

class Centring : public ::testing::TestWithParam<CentringCase> {};

// Each coordinate is (screen − window) / 2 in integer division. For example, (1920 − 181) / 2 =
// 869.5 gives 869, and (1920 − 1923) / 2 = −1.5 gives −1, so a window wider than the screen sits
// partly past its left edge.
TEST_P(Centring, HalvesTheSpareRoomTruncatingTowardZero)
{
    EXPECT_EQ(status_window::centredPosition(GetParam().screen, GetParam().window),
              GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Windows, Centring,
    ::testing::Values(CentringCase{{1920, 1080}, {181, 53}, {869, 513}},
                      CentringCase{{1920, 1080}, {182, 54}, {869, 513}},
                      CentringCase{{1920, 1080}, {1923, 53}, {-1, 513}},  // wider than the screen
                      CentringCase{{800, 600}, {800, 601}, {0, 0}},       // -0.5 truncates to 0
                      CentringCase{{800, 600}, {805, 610}, {-2, -5}}));

}  // namespace
