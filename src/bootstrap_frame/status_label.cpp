/*
 * A QLabel that lays out and paints wrapped text itself with QTextLayout, stepping each line by a
 * whole-pixel line height. This keeps its height hints, heightForWidth and drawing in agreement
 * under both Qt versions. Without wrapping it defers to QLabel but forces a single whole-pixel
 * line height; with wrapping and a minimum width set, its hints become that width and the wrapped
 * height at it.
 */
#include "bootstrap_frame/status_label.h"

#include "bootstrap_frame/qt_gui_compat.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QTextLayout>
#include <QTextOption>

#include <algorithm>

// Each line is placed one whole-pixel step below the previous; three lines at a 21 px step sit at
// y 0, 21 and 42, and the function returns 63.
int StatusLabel::layOut(QTextLayout& layout, int width) const
{
    QTextOption option(alignment());
    // A word wider than the line breaks inside the word instead of running past the width.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setFont(font());
    layout.setTextOption(option);
    const int step = lineHeight();
    int height = 0;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        line.setPosition(QPointF(0, height));
        height += step;
    }
    layout.endLayout();
    return height;
}

int StatusLabel::lineHeight() const
{
    return qt_compat::wholePixelLineHeight(QFontMetricsF(font()));
}

QSize StatusLabel::withOneLineHeight(QSize hint) const
{
    const QMargins margins = contentsMargins();
    // Replaces the hint's height with one whole-pixel line plus the margins, so a one-line label
    // has the same height under both Qt versions.
    hint.setHeight(lineHeight() + margins.top() + margins.bottom() + 2 * margin());
    return hint;
}

int StatusLabel::wrappedTextHeight(int width) const
{
    // This works whether or not word wrap is on, so the window can measure the wrapped height
    // before deciding to wrap.
    QTextLayout layout(text());
    return layOut(layout, width);
}

int StatusLabel::heightForWidth(int width) const
{
    if (!wordWrap()) {
        return QLabel::heightForWidth(width);
    }
    const QMargins margins = contentsMargins();
    // The margins are taken off the width before the layout and added back to the height.
    return wrappedTextHeight(width - margins.left() - margins.right()) + margins.top() +
           margins.bottom();
}

QSize StatusLabel::sizeHint() const
{
    if (!wordWrap()) {
        return withOneLineHeight(QLabel::sizeHint());
    }
    if (minimumWidth() <= 0) {
        return QLabel::sizeHint();
    }
    // Wrapped, the label is held at one width: the hint is that width's height.
    return {minimumWidth(), heightForWidth(minimumWidth())};
}

QSize StatusLabel::minimumSizeHint() const
{
    if (!wordWrap()) {
        return withOneLineHeight(QLabel::minimumSizeHint());
    }
    if (minimumWidth() <= 0) {
        return QLabel::minimumSizeHint();
    }
    return sizeHint();
}

void StatusLabel::paintEvent(QPaintEvent* event)
{
    if (!wordWrap()) {
        QLabel::paintEvent(event);
        return;
    }
    const QRect area = contentsRect();
    QTextLayout layout(text());
    const int height = layOut(layout, area.width());
    QPainter painter(this);
    painter.setPen(palette().color(foregroundRole()));
    // Bottom alignment, as the label is set up; a taller text starts at the top.
    const int top = alignment() & Qt::AlignBottom ? std::max(area.top(), area.bottom() + 1 - height)
                                                  : area.top();
    layout.draw(&painter, QPointF(area.left(), top));
}
