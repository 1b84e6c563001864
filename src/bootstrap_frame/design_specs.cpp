/*
 * Scales the status window's design metrics to one screen. The factor is the smaller of the
 * screen's width and height ratios to 1920 × 1080; it is multiplied by the device pixel ratio and
 * applied to each listed field.
 */
#include "bootstrap_frame/design_specs.h"

#include <QRect>

#include <algorithm>

namespace status_window {

namespace {
constexpr double kDesignScreenWidth = 1920.0;
constexpr double kDesignScreenHeight = 1080.0;
}  // namespace

double scaleFactor(const QRect& screenGeometry)
{
    // For 2560 × 1440, both ratios are 1.333; for 2880 × 1800, min(1.5, 1.667) gives 1.5.
    return std::min(screenGeometry.width() / kDesignScreenWidth,
                    screenGeometry.height() / kDesignScreenHeight);
}

DesignSpecs calculateScaledSpecs(const QRect& screenGeometry, double devicePixelRatio)
{
    const double factor = scaleFactor(screenGeometry);
    // Truncation toward zero, not rounding: a 1.5-pixel border is 1 pixel.
    const auto scaled = [factor, devicePixelRatio](int designValue) {
        return static_cast<int>(designValue * factor * devicePixelRatio);
    };

    DesignSpecs specs;
    // Only the fields listed here are scaled; a field added to DesignSpecs but not listed would
    // keep its design value.
    for (int DesignSpecs::*field :
         {&DesignSpecs::windowWidth, &DesignSpecs::windowHeight, &DesignSpecs::windowMargin,
          &DesignSpecs::windowBorderRadius, &DesignSpecs::windowBorderWidth,
          &DesignSpecs::spinnerSpacing, &DesignSpecs::spinnerWidth, &DesignSpecs::spinnerHeight,
          &DesignSpecs::iconTextSpacing, &DesignSpecs::iconWidth, &DesignSpecs::iconHeight,
          &DesignSpecs::textWidth, &DesignSpecs::fontSize}) {
        // With factor 1.5 and ratio 1: windowWidth 181 becomes 271, borderWidth 1 stays 1,
        // iconTextSpacing 6 becomes 9.
        specs.*field = scaled(specs.*field);
    }
    return specs;
}

}  // namespace status_window
