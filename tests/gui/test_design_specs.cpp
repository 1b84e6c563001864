/*
 * Checks how the status window's design specs scale with the screen. A scale factor is taken from
 * the screen geometry, and the device pixel ratio then multiplies the sizes further, with every
 * field truncated to whole pixels. Each screen case pairs a geometry and ratio with the expected
 * factor and all thirteen fields. The fields are compared as one array, so a failure shows every
 * field at once. The default specs are the design values, and their horizontal parts must add up
 * to the window width.
 */
#include "bootstrap_frame/design_specs.h"

#include <QRect>

#include <gtest/gtest.h>

#include <array>
#include <ostream>
#include <string>

namespace {

using status_window::DesignSpecs;

// The thirteen fields in declaration order.
using Fields = std::array<int, 13>;

// The order must match kDesign and every expected array, since fields are compared by position.
Fields fieldsOf(const DesignSpecs& s)
{
    return {s.windowWidth,       s.windowHeight,   s.windowMargin, s.windowBorderRadius,
            s.windowBorderWidth, s.spinnerSpacing, s.spinnerWidth, s.spinnerHeight,
            s.iconTextSpacing,   s.iconWidth,      s.iconHeight,   s.textWidth,
            s.fontSize};
}

struct ScreenCase {
    const char* name;
    QRect geometry;
    double ratio;
    double scaleFactor;
    Fields expected;
};

std::ostream& operator<<(std::ostream& out, const ScreenCase& screen)
{
    return out << screen.name;
}

class ScaledSpecs : public ::testing::TestWithParam<ScreenCase> {};

TEST_P(ScaledSpecs, ScalesEveryFieldAndTruncates)
{
    const ScreenCase& screen = GetParam();
    // The factor ignores the ratio: Retina1440 expects 0.75, not 1.5.
    EXPECT_DOUBLE_EQ(status_window::scaleFactor(screen.geometry), screen.scaleFactor);
    EXPECT_EQ(fieldsOf(status_window::calculateScaledSpecs(screen.geometry, screen.ratio)),
              screen.expected);
}

// The design values at factor 1. For example, windowWidth 181 = 2 × 16 + 32 + 6 + 75 + 16 + 20,
// the sum checked in the defaults test.
constexpr Fields kDesign = {181, 53, 16, 16, 1, 16, 20, 20, 6, 32, 21, 75, 16};

// Each expected field is a truncated product. For example, Small1280 at about 0.667 turns 181 into
// 120.7, then 120, and the 16-pixel font into 10.7, then 10.
INSTANTIATE_TEST_SUITE_P(
    Screens, ScaledSpecs,
    ::testing::Values(ScreenCase{"Design", QRect(0, 0, 1920, 1080), 1.0, 1.0, kDesign},
                      // 0.75 x 2 = 1.5: 271.5 and 79.5 truncate down, so does a 1.5-pixel border.
                      ScreenCase{"Retina1440",
                                 QRect(0, 0, 1440, 900),
                                 2.0,
                                 0.75,
                                 {271, 79, 24, 24, 1, 24, 30, 30, 9, 48, 31, 112, 24}},
                      // The border scales to 0 pixels.
                      ScreenCase{"Small1280",
                                 QRect(0, 0, 1280, 800),
                                 1.0,
                                 1280 / 1920.0,
                                 {120, 35, 10, 10, 0, 10, 13, 13, 4, 21, 14, 50, 10}},
                      ScreenCase{"Uhd",
                                 QRect(0, 0, 3840, 2160),
                                 1.0,
                                 2.0,
                                 {362, 106, 32, 32, 2, 32, 40, 40, 12, 64, 42, 150, 32}},
                      // The height ratio (1.0) is smaller than the width ratio (1.333).
                      ScreenCase{"UltraWide", QRect(0, 0, 2560, 1080), 1.0, 1.0, kDesign},
                      // The screen's origin plays no part.
                      ScreenCase{"SecondScreen", QRect(1920, 0, 1920, 1080), 1.0, 1.0, kDesign}),
    [](const ::testing::TestParamInfo<ScreenCase>& row) { return std::string(row.param.name); });

// A default-constructed spec holds the design values. Its horizontal parts (two margins, icon,
// gap, text, gap, spinner) sum to windowWidth.
TEST(DesignSpecsDefaults, AddUpToTheDesignWidth)
{
    const DesignSpecs design;
    EXPECT_EQ(fieldsOf(design), kDesign);
    EXPECT_EQ(2 * design.windowMargin + design.iconWidth + design.iconTextSpacing +
                  design.textWidth + design.spinnerSpacing + design.spinnerWidth,
              design.windowWidth);
}

}  // namespace
