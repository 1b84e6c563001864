#include "spinner/jspinner.h"

#include <QPainter>
#include <QPen>
#include <QTimer>

#include <algorithm>

namespace {
constexpr int kStepIntervalMs = 17;
constexpr int kSixteenthsPerDegree = 16;
constexpr int kDefaultSide = 20;
}  // namespace

JSpinner::JSpinner(QWidget* parent) : QWidget(parent), timer(new QTimer(this))
{
    connect(timer, &QTimer::timeout, this, &JSpinner::updateRotation);
    timer->start(kStepIntervalMs);
}

QSize JSpinner::sizeHint() const
{
    if (width() >= 0 && height() >= 0) {
        return size();
    }
    return {kDefaultSide, kDefaultSide};
}

void JSpinner::updateRotation()
{
    arc = spinner::nextArcState(arc);
    QWidget::update();
}

void JSpinner::paintEvent(QPaintEvent* /*event*/)
{
    QPainter painter(this);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);

    const int side = std::min(width(), height());
    painter.setPen(
        QPen(Qt::white, spinner::penWidth(side), Qt::SolidLine, Qt::FlatCap, Qt::RoundJoin));
    painter.drawArc(spinner::arcSquare(side), arc.startAngle * kSixteenthsPerDegree,
                    arc.spanAngle * kSixteenthsPerDegree);
}
