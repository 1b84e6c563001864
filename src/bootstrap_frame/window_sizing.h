#pragma once

#include "bootstrap_frame/design_specs.h"

#include <QPoint>
#include <QSize>

#include <optional>

// How the status window fits its text and where it stands on the screen.
// Pure; any thread.
namespace status_window {

// The toolkit's largest widget size: an unlimited label width.
constexpr int kUnlimitedWidth = 16777215;

struct WindowSizing {
    QSize windowSize;
    int labelMaximumWidth;
    std::optional<int> labelMinimumWidth;  // empty: keep the current minimum
    bool wordWrap;
};

// Everything in the window's width except the text.
int fixedPart(const DesignSpecs& specs);
int maximumWidth(const DesignSpecs& specs);
// The least height of a window whose text wraps.
int wrappedHeight(const DesignSpecs& specs);
// The label's width when its text wraps.
int wrappedLabelWidth(const DesignSpecs& specs);

// The text fits the window at its design width; or the window grows to fit
// the text on one line; or it stops at its maximum width, wraps the text and
// grows to hold every line. textAdvance: the text's width on one line;
// wrappedTextHeight: its height when wrapped at wrappedLabelWidth();
// heightLimit: the most the window may take (the screen's available height).
WindowSizing chooseWindowSize(int textAdvance, int wrappedTextHeight, int heightLimit,
                              const DesignSpecs& specs);

// Top-left corner that centres a window on a screen whose origin is taken
// as (0, 0); a window wider or taller than the screen gets a negative one.
QPoint centredPosition(const QSize& screenSize, const QSize& windowSize);

}  // namespace status_window
