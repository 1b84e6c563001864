#include "bootstrap_frame/window_sizing.h"

#include <algorithm>

namespace status_window {

namespace {
constexpr double kMaximumWidthFactor = 2.6;
constexpr double kWrappedHeightFactor = 1.36;
}  // namespace

int fixedPart(const DesignSpecs& specs)
{
    return 2 * specs.windowMargin + specs.iconWidth + specs.iconTextSpacing + specs.spinnerSpacing +
           specs.spinnerWidth;
}

int maximumWidth(const DesignSpecs& specs)
{
    return static_cast<int>(specs.windowWidth * kMaximumWidthFactor);
}

int wrappedHeight(const DesignSpecs& specs)
{
    return static_cast<int>(specs.windowHeight * kWrappedHeightFactor);
}

int wrappedLabelWidth(const DesignSpecs& specs)
{
    return maximumWidth(specs) - fixedPart(specs);
}

WindowSizing chooseWindowSize(int textAdvance, int wrappedTextHeight, int heightLimit,
                              const DesignSpecs& specs)
{
    if (textAdvance <= specs.textWidth) {
        return {QSize(specs.windowWidth, specs.windowHeight), kUnlimitedWidth, std::nullopt, false};
    }
    const int requiredWidth = fixedPart(specs) + textAdvance;
    if (requiredWidth <= maximumWidth(specs)) {
        return {QSize(requiredWidth, specs.windowHeight), textAdvance, textAdvance, false};
    }
    // Every line stays readable: an error text usually ends in the path or the
    // host that it is about.
    const int height = std::min(
        std::max(wrappedHeight(specs), wrappedTextHeight + 2 * specs.windowMargin), heightLimit);
    const int labelWidth = wrappedLabelWidth(specs);
    return {QSize(maximumWidth(specs), height), labelWidth, labelWidth, true};
}

QPoint centredPosition(const QSize& screenSize, const QSize& windowSize)
{
    return {(screenSize.width() - windowSize.width()) / 2,
            (screenSize.height() - windowSize.height()) / 2};
}

}  // namespace status_window
