#include "spinner/spinner_arc.h"

#include <algorithm>
#include <cstdlib>

namespace spinner {

namespace {
constexpr int kFullTurn = 360;
constexpr int kStartStep = 10;
constexpr int kSpanStep = 5;
}  // namespace

ArcState nextArcState(const ArcState& state)
{
    ArcState next = state;
    next.startAngle -= kStartStep;
    next.spanAngle -= kSpanStep;
    if (std::abs(next.spanAngle) % kFullTurn == 0) {
        // A span of -360 becomes the same full circle measured the other way.
        next.startAngle -= next.spanAngle;
        next.shrinking = !next.shrinking;
        next.spanAngle = next.shrinking ? kFullTurn : 0;
    }
    // The angle would otherwise fall by 1080 degrees every cycle, for ever.
    next.startAngle %= kFullTurn;
    return next;
}

int penWidth(int side)
{
    return std::max(1, static_cast<int>(side * 0.15));
}

QRectF arcSquare(int side)
{
    return {side * 0.1, side * 0.1, side * 0.8, side * 0.8};
}

}  // namespace spinner
