#pragma once

#include <QFontMetricsF>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPoint>
#include <QtGlobal>

#include <cmath>

// What Qt 5.15 and Qt 6 spell or default differently in the window, so that
// it looks and moves the same under both; the engine's share is in
// utils/qt_compat.h. Main thread.
namespace qt_compat {

// Before the application object exists: Qt 5 scales for a dense screen as
// Qt 6 always does, in logical pixels with the screen's device pixel ratio
// (a 2880 x 1800 screen at Xft.dpi 192 is 1440 x 900 at ratio 2 under both,
// where Qt 5 alone would report it as it is), so the window has one size,
// logical and physical, under both. Qt 5 keeps its whole-number rounding of
// the factor: without an Xft.dpi resource it takes the screen's physical
// density (1.04 on Xvfb) where Qt 6 takes 1, and rounding makes the two
// agree. Left apart: fractional settings such as Xft.dpi 144, which Qt 6
// keeps (1.5) and Qt 5 rounds (2).
inline void useQt6HighDpiScaling()
{
#if QT_VERSION_MAJOR < 6
    QGuiApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QGuiApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
#endif
}

// The height of a line of text in whole pixels: ascent and descent each
// rounded up, as Qt 5's FreeType engine reports them. Qt 6 keeps their
// fractions (Montserrat at 16 px: 19.5 pixels a line where Qt 5 has 21).
inline int wholePixelLineHeight(const QFontMetricsF& metrics)
{
    return static_cast<int>(std::ceil(metrics.ascent()) + std::ceil(metrics.descent()));
}

// A mouse event's position in its widget and on the screen, in whole
// pixels, rounded as Qt 5's pos() and globalPos() round.
inline QPoint localPosition(const QMouseEvent& event)
{
#if QT_VERSION_MAJOR >= 6
    return event.position().toPoint();
#else
    return event.pos();
#endif
}

inline QPoint globalPosition(const QMouseEvent& event)
{
#if QT_VERSION_MAJOR >= 6
    return event.globalPosition().toPoint();
#else
    return event.globalPos();
#endif
}

}  // namespace qt_compat
