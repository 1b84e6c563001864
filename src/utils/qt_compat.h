#pragma once

#include <QNetworkRequest>
#include <QPoint>
#include <QProcess>
#include <QtGlobal>

#include <cmath>
#include <functional>
#include <utility>

// Everything that Qt 5.15 and Qt 6 spell or default differently, so that the
// same sources do the same under both (the build picks one: VQN_QT_MAJOR).
// The rest of the code never tests QT_VERSION. Functions that take Qt Gui
// types are templates, so that the engine, which has no Qt Gui, can include
// this header. Any thread unless noted.
namespace qt_compat {

// A QProcess that runs childSetup in the child, between fork and exec, after
// Qt has set up the child's channels and working folder (Qt 5: an override
// of setupChildProcess; Qt 6 removed it for setChildProcessModifier).
// childSetup must be async-signal-safe. Use it from the thread it lives on.
class ChildSetupProcess : public QProcess {
public:
    explicit ChildSetupProcess(std::function<void()> childSetup)
#if QT_VERSION_MAJOR >= 6
    {
        setChildProcessModifier(childSetup);
    }
#else
        : setup(std::move(childSetup))
    {
    }

protected:
    void setupChildProcess() override
    {
        setup();
    }

private:
    std::function<void()> setup;
#endif
};

// Settings on every content request where the two versions' defaults
// differ; each keeps Qt 5's default. Qt 6 negotiates HTTP/2 where the host
// offers it, and (from 6.2) fails a compressed reply that, past 10 MiB, has
// inflated more than 40-fold (gzip), as a runtime file of zeros may. Left
// as it is: Qt 6 also offers br and zstd encodings; the reply arrives
// decoded either way.
inline void useQt5TransferDefaults(QNetworkRequest& request)
{
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
#if QT_VERSION >= QT_VERSION_CHECK(6, 2, 0)
    request.setDecompressedSafetyCheckThreshold(-1);
#endif
}

// Main thread, before the application object exists: Qt 5 scales for a
// dense screen as Qt 6 always does, in logical pixels with the screen's
// device pixel ratio (a 2880 x 1800 screen at Xft.dpi 192 is 1440 x 900 at
// ratio 2 under both, where Qt 5 alone would report it as it is), so the
// window has one size, logical and physical, under both. Qt 5 keeps its
// whole-number rounding of the factor: without an Xft.dpi resource it takes
// the screen's physical density (1.04 on Xvfb) where Qt 6 takes 1, and
// rounding makes the two agree. Left apart: fractional settings such as
// Xft.dpi 144, which Qt 6 keeps (1.5) and Qt 5 rounds (2).
template <typename GuiApplication>
void useQt6HighDpiScaling()
{
#if QT_VERSION_MAJOR < 6
    GuiApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    GuiApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
#endif
}

// The height of a line of text in whole pixels: ascent and descent each
// rounded up, as Qt 5's FreeType engine reports them. Qt 6 keeps their
// fractions (Montserrat at 16 px: 19.5 pixels a line where Qt 5 has 21).
template <typename FontMetricsF>
int wholePixelLineHeight(const FontMetricsF& metrics)
{
    return static_cast<int>(std::ceil(metrics.ascent()) + std::ceil(metrics.descent()));
}

// A mouse event's position in its widget and on the screen, in whole
// pixels, rounded as Qt 5's pos() and globalPos() round.
template <typename MouseEvent>
QPoint localPosition(const MouseEvent& event)
{
#if QT_VERSION_MAJOR >= 6
    return event.position().toPoint();
#else
    return event.pos();
#endif
}

template <typename MouseEvent>
QPoint globalPosition(const MouseEvent& event)
{
#if QT_VERSION_MAJOR >= 6
    return event.globalPosition().toPoint();
#else
    return event.globalPos();
#endif
}

}  // namespace qt_compat
