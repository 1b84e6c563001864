#pragma once

#include <QRectF>

// The spinner's arc: its animation step and where it is drawn. Pure; any
// thread.
namespace spinner {

// Angles in degrees; 0 is 3 o'clock, positive angles turn counter-clockwise.
struct ArcState {
    int startAngle = 0;  // kept within (-360, 0]: only its value modulo 360 is drawn
    int spanAngle = 0;   // negative spans extend clockwise
    bool shrinking = false;
};

// One 17 ms step: the arc grows to a full circle, then shrinks back to
// nothing, both of its ends turning clockwise all the time.
ArcState nextArcState(const ArcState& state);

int penWidth(int side);

// The square that bounds the arc, at the top left of the widget.
QRectF arcSquare(int side);

}  // namespace spinner
