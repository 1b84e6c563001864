/*
 * Tests StatusLabel's own wrapping. wrappedTextHeight lays out the text at a given width and
 * breaks at spaces, and also inside a word wider than that width. heightForWidth reports the same
 * height once word wrap is on. The lineHeight helper gets one line's height by asking for an
 * extremely wide layout. The Montserrat cases require one-line and wrapped heights in whole pixels
 * at three pixel sizes.
 */
#include "bootstrap_frame/status_label.h"

#include <QFont>
#include <QFontDatabase>
#include <QFontMetrics>

#include <gtest/gtest.h>

#include <ostream>

namespace {

int lineHeight(const StatusLabel& label)
{
    // 100000 pixels is taken as wide enough to keep any test text on one line.
    return label.wrappedTextHeight(100000);
}

TEST(StatusLabel, WrapsAtSpacesAndBreaksAWordWiderThanItself)
{
    StatusLabel label;
    const QFontMetrics metrics(label.font());

    label.setText(QStringLiteral("alpha beta"));
    const int wordWidth = metrics.horizontalAdvance(QStringLiteral("alpha "));
    // The width fits "alpha " plus 2 pixels, which is too narrow for "alpha beta", so the text
    // takes two lines.
    EXPECT_EQ(label.wrappedTextHeight(wordWidth + 2), 2 * lineHeight(label));

    // QLabel's own word wrap would leave this on one line, cut off.
    label.setText(QString(40, QLatin1Char('x')));
    // Ten x's per line, plus 2 pixels of slack, so forty x's need four lines, broken inside the
    // single word.
    const int width = metrics.horizontalAdvance(QString(10, QLatin1Char('x'))) + 2;
    EXPECT_EQ(label.wrappedTextHeight(width), 4 * lineHeight(label));
}

TEST(StatusLabel, HeightForWidthFollowsTheWrapSetting)
{
    StatusLabel label(QString(40, QLatin1Char('x')));
    const int width = QFontMetrics(label.font()).horizontalAdvance(QString(20, QLatin1Char('x')));
    label.setWordWrap(true);
    EXPECT_TRUE(label.hasHeightForWidth());
    // With word wrap on, heightForWidth matches the wrapped height. That height exceeds one line,
    // since forty x's are wider than twenty.
    EXPECT_EQ(label.heightForWidth(width + 2), label.wrappedTextHeight(width + 2));
    EXPECT_GT(label.heightForWidth(width + 2), lineHeight(label));
}

struct LineCase {
    int pixelSize;
    int lineHeight;  // Montserrat's ascent and descent, each rounded up
};

std::ostream& operator<<(std::ostream& out, const LineCase& c)
{
    return out << c.pixelSize << " px";
}

// The window's design (53 = 16 + 21 + 16 at 16 px) counts on these heights.
// Qt 6 on its own gives fractional lines (19.5 pixels at 16 px), Qt 5 these.
class MontserratLines : public ::testing::TestWithParam<LineCase> {};

TEST_P(MontserratLines, AreWholePixelsHighOnOneLineAndWrapped)
{
    // Static, so the font file is registered once per run however many cases use it.
    // addApplicationFont returns −1 if it cannot load the file.
    static const int fontId =
        QFontDatabase::addApplicationFont(QStringLiteral(":/fonts/Montserrat-Medium.ttf"));
    ASSERT_NE(fontId, -1);
    QFont font(QStringLiteral("Montserrat"));
    font.setPixelSize(GetParam().pixelSize);
    font.setWeight(QFont::Medium);
    StatusLabel label(QStringLiteral("alpha alpha alpha"));
    label.setFont(font);

    EXPECT_EQ(label.sizeHint().height(), GetParam().lineHeight);
    EXPECT_EQ(label.minimumSizeHint().height(), GetParam().lineHeight);
    const int width = QFontMetrics(font).horizontalAdvance(QStringLiteral("alpha ")) + 2;
    // Three words at one word's width plus 2 pixels wrap to three lines of the whole-pixel height.
    EXPECT_EQ(label.wrappedTextHeight(width), 3 * GetParam().lineHeight);
}

// The sizes 24 and 32 are the 16-pixel design font scaled by 1.5 and by 2.
INSTANTIATE_TEST_SUITE_P(Sizes, MontserratLines,
                         ::testing::Values(LineCase{16, 21}, LineCase{24, 31}, LineCase{32, 40}));

}  // namespace
