#include "bootstrap_frame/status_label.h"

#include <QFontMetrics>

#include <gtest/gtest.h>

namespace {

int lineHeight(const StatusLabel& label)
{
    return label.wrappedTextHeight(100000);
}

TEST(StatusLabel, WrapsAtSpacesAndBreaksAWordWiderThanItself)
{
    StatusLabel label;
    const QFontMetrics metrics(label.font());

    label.setText(QStringLiteral("alpha beta"));
    const int wordWidth = metrics.horizontalAdvance(QStringLiteral("alpha "));
    EXPECT_EQ(label.wrappedTextHeight(wordWidth + 2), 2 * lineHeight(label));

    // QLabel's own word wrap would leave this on one line, cut off.
    label.setText(QString(40, QLatin1Char('x')));
    const int width = metrics.horizontalAdvance(QString(10, QLatin1Char('x'))) + 2;
    EXPECT_EQ(label.wrappedTextHeight(width), 4 * lineHeight(label));
}

TEST(StatusLabel, HeightForWidthFollowsTheWrapSetting)
{
    StatusLabel label(QString(40, QLatin1Char('x')));
    const int width = QFontMetrics(label.font()).horizontalAdvance(QString(20, QLatin1Char('x')));
    label.setWordWrap(true);
    EXPECT_TRUE(label.hasHeightForWidth());
    EXPECT_EQ(label.heightForWidth(width + 2), label.wrappedTextHeight(width + 2));
    EXPECT_GT(label.heightForWidth(width + 2), lineHeight(label));
}

}  // namespace
