/*
 * Tests the spinner in three parts: the arc state advanced by nextArcState, the pen width and arc
 * square derived from a side length, and the JSpinner widget's timer, size hint and painting.
 * afterSteps replays the pure step function from a default state, so the cycle cases need no
 * widget or timer. The widget fixture drives the animation by invoking updateRotation directly
 * instead of waiting for the timer. It then renders into an image to check which pixels were
 * painted.
 */
#include "qt_printers.h"
#include "spinner/jspinner.h"
#include "spinner/spinner_arc.h"

#include <QImage>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>

namespace {

using spinner::ArcState;

// Applies nextArcState the given number of times to a default ArcState; zero or negative steps
// return the default.
ArcState afterSteps(long steps)
{
    ArcState state;
    for (long i = 0; i < steps; ++i) {
        state = spinner::nextArcState(state);
    }
    return state;
}

struct StepCase {
    long steps;
    int startAngle;  // as if never reduced
    int spanAngle;
    bool shrinking;
};

std::ostream& operator<<(std::ostream& out, const StepCase& c)
{
    return out << "after step " << c.steps;
}

class ArcCycle : public ::testing::TestWithParam<StepCase> {};

TEST_P(ArcCycle, MatchesTheCycleModuloAFullTurn)
{
    const StepCase& expected = GetParam();
    const ArcState state = afterSteps(expected.steps);
    // Only equality modulo 360 is checked, because the state may keep its angle reduced. C++ % can
    // return negative remainders, but any multiple of 360 still yields 0.
    EXPECT_EQ((state.startAngle - expected.startAngle) % 360, 0) << state.startAngle;
    EXPECT_EQ(state.spanAngle, expected.spanAngle);
    EXPECT_EQ(state.shrinking, expected.shrinking);
}

// Samples the cycle's turning points: the last growing step (71), the full circle (72), the first
// shrinking step (73), zero span (144) and the restart (145).
INSTANTIATE_TEST_SUITE_P(Steps, ArcCycle,
                         ::testing::Values(StepCase{1, -10, -5, false},
                                           StepCase{71, -710, -355, false},
                                           StepCase{72, -360, 360, true},  // a full circle
                                           StepCase{73, -370, 355, true},
                                           StepCase{144, -1080, 0, false},
                                           StepCase{145, -1090, -5, false}));

TEST(ArcCycle, RepeatsEvery144StepsWithoutTheAngleGrowing)
{
    // After one whole cycle the start angle is exactly 0, not just 0 modulo 360.
    EXPECT_EQ(afterSteps(144).startAngle, 0);

    // Far longer than any run: the angle and its sixteenths stay small.
    ArcState state;
    int lowest = 0;
    for (long i = 0; i < 1'000'000; ++i) {
        state = spinner::nextArcState(state);
        lowest = std::min(lowest, state.startAngle);
        // Checked at every step: the angle never goes above 0, and the lowest value seen must stay
        // above −360.
        ASSERT_LE(state.startAngle, 0);
    }
    EXPECT_GT(lowest, -360);
}

struct PenCase {
    int side;
    int width;
};

std::ostream& operator<<(std::ostream& out, const PenCase& c)
{
    return out << "side " << c.side;
}

class PenWidth : public ::testing::TestWithParam<PenCase> {};

TEST_P(PenWidth, IsFifteenPercentButNeverBelowOnePixel)
{
    // Expected widths are 15% of the side, truncated and floored at 1. For example, 20 gives 3, 14
    // gives 2.1 then 2, 13 gives 1.95 then 1, and 6 gives 0.9, raised to 1.
    EXPECT_EQ(spinner::penWidth(GetParam().side), GetParam().width);
}

INSTANTIATE_TEST_SUITE_P(Sides, PenWidth,
                         ::testing::Values(PenCase{0, 1}, PenCase{6, 1}, PenCase{7, 1},
                                           PenCase{13, 1}, PenCase{14, 2}, PenCase{20, 3},
                                           PenCase{40, 6}));

TEST(ArcSquare, LeavesATenthOfTheSideAround)
{
    // A 10% inset on every side: side 20 gives inset 2 and a 16-pixel square, and side 30 gives
    // inset 3 and a 24-pixel square.
    EXPECT_EQ(spinner::arcSquare(20), QRectF(2, 2, 16, 16));
    EXPECT_EQ(spinner::arcSquare(30), QRectF(3, 3, 24, 24));
}

class SpinnerWidget : public ::testing::Test {
protected:
    void step(int count)
    {
        for (int i = 0; i < count; ++i) {
            // Called by name and synchronously, so updateRotation must stay invokable through the
            // meta-object system. Each call is one animation step.
            QMetaObject::invokeMethod(&widget, "updateRotation", Qt::DirectConnection);
        }
    }

    QImage render()
    {
        // Premultiplied ARGB filled with transparency, so any nonzero alpha means the widget
        // painted that pixel.
        QImage image(widget.size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        widget.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        return image;
    }

    static bool drawn(const QImage& image, int x, int y) { return qAlpha(image.pixel(x, y)) > 0; }

    JSpinner widget;
};

TEST_F(SpinnerWidget, AnimatesFromConstructionEvery17Ms)
{
    const auto* timer = widget.findChild<QTimer*>();
    ASSERT_NE(timer, nullptr);
    EXPECT_TRUE(timer->isActive());
    EXPECT_FALSE(timer->isSingleShot());
    // A repeating 17 ms timer, about 60 frames a second, already running once the widget is
    // constructed.
    EXPECT_EQ(timer->interval(), 17);
}

TEST_F(SpinnerWidget, SizeHintFollowsTheCurrentSize)
{
    widget.setFixedSize(20, 20);
    // The hint tracks the current size rather than a fixed preference.
    EXPECT_EQ(widget.sizeHint(), QSize(20, 20));
    widget.setFixedSize(40, 13);
    EXPECT_EQ(widget.sizeHint(), QSize(40, 13));
}

TEST_F(SpinnerWidget, DrawsNothingBeforeTheFirstStep)
{
    widget.setFixedSize(20, 20);
    const QImage image = render();
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            // With the default state, no pixel has any alpha.
            ASSERT_FALSE(drawn(image, x, y)) << x << "," << y;
        }
    }
}

TEST_F(SpinnerWidget, FullCircleSitsInTheTopLeftSquare)
{
    widget.setFixedSize(40, 20);  // s = 20: square (2, 2) to (18, 18), at the left
    // 72 steps reach the full-circle state.
    step(72);
    const QImage image = render();
    // Rows and columns 2 and 17 are the outermost ones inside the 16-pixel square that starts at
    // 2.
    EXPECT_TRUE(drawn(image, 10, 2));    // top of the ring
    EXPECT_TRUE(drawn(image, 10, 17));   // bottom
    EXPECT_TRUE(drawn(image, 2, 10));    // left
    EXPECT_TRUE(drawn(image, 17, 10));   // right
    EXPECT_FALSE(drawn(image, 10, 10));  // centre: a stroke, no fill
    EXPECT_FALSE(drawn(image, 30, 10));  // the rest of the widget stays empty
    // In premultiplied white, red equals alpha at any coverage.
    EXPECT_EQ(qRed(image.pixel(10, 2)), qAlpha(image.pixel(10, 2)));  // white
}

}  // namespace
