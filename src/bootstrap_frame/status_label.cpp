#include "bootstrap_frame/status_label.h"

#include <QPainter>
#include <QTextLayout>
#include <QTextOption>

#include <algorithm>
#include <cmath>

int StatusLabel::layOut(QTextLayout& layout, int width) const
{
    QTextOption option(alignment());
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setFont(font());
    layout.setTextOption(option);
    qreal height = 0;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        line.setPosition(QPointF(0, height));
        height += line.height();
    }
    layout.endLayout();
    return static_cast<int>(std::ceil(height));
}

int StatusLabel::wrappedTextHeight(int width) const
{
    QTextLayout layout(text());
    return layOut(layout, width);
}

int StatusLabel::heightForWidth(int width) const
{
    if (!wordWrap()) {
        return QLabel::heightForWidth(width);
    }
    const QMargins margins = contentsMargins();
    return wrappedTextHeight(width - margins.left() - margins.right()) + margins.top() +
           margins.bottom();
}

QSize StatusLabel::sizeHint() const
{
    if (!wordWrap() || minimumWidth() <= 0) {
        return QLabel::sizeHint();
    }
    // Wrapped, the label is held at one width: the hint is that width's height.
    return {minimumWidth(), heightForWidth(minimumWidth())};
}

QSize StatusLabel::minimumSizeHint() const
{
    if (!wordWrap() || minimumWidth() <= 0) {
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
