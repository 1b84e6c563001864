#pragma once

#include "bootstrap_frame/design_specs.h"

#include <QMainWindow>
#include <QPoint>

#include <string>

class JSpinner;
class StatusLabel;
class QSvgWidget;

// The status window: the mark, one line of status text and the spinner.
// Built and used on the main thread; update() is the one entry for other
// threads.
class BootstrapFrame : public QMainWindow {
    Q_OBJECT

public:
    using DesignSpecs = status_window::DesignSpecs;

    BootstrapFrame();

    // Any thread: copies the text and queues the change to the main thread,
    // even when called there. Hides QWidget::update() on purpose.
    void update(const std::wstring& text);

    void adjustSizeToContent();
    void centerOnScreen();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    void setupApplicationIcon();
    void setupComponents();
    void setupMontserratFont();
    void setDefaultIcon();
    void setupLayout();
    void applyText(const std::wstring& text);
    void settleLayout(int chosenHeight);
    void alignSpinnerWithIcon();
    void reportPositions(int chosenHeight);

    DesignSpecs specs;
    QSvgWidget* iconWidget = nullptr;
    StatusLabel* label = nullptr;
    QPoint dragPosition;
    JSpinner* spinner = nullptr;
};
