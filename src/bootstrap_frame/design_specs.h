#pragma once

class QRect;

// The status window's metrics and their scaling to a screen. Pure; any thread.
namespace status_window {

// Pixel metrics of the window. The defaults are the design, drawn for a
// 1920 x 1080 screen at device pixel ratio 1.
struct DesignSpecs {
    int windowWidth = 181;  // the window width for texts up to textWidth
    int windowHeight = 53;  // the window height for one line of text
    int windowMargin = 16;
    int windowBorderRadius = 16;
    int windowBorderWidth = 1;
    int spinnerSpacing = 16;
    int spinnerWidth = 20;
    int spinnerHeight = 20;
    int iconTextSpacing = 6;
    int iconWidth = 32;
    int iconHeight = 21;
    int textWidth = 75;  // the widest text that fits at windowWidth
    int fontSize = 16;
};

// The smaller of the width and height ratios of the screen to the design's.
double scaleFactor(const QRect& screenGeometry);

// Every field of the design scaled by scaleFactor() and the device pixel
// ratio, each truncated on its own.
DesignSpecs calculateScaledSpecs(const QRect& screenGeometry, double devicePixelRatio);

}  // namespace status_window
