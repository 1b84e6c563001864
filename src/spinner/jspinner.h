#pragma once

#include "spinner/spinner_arc.h"

#include <QWidget>

class QTimer;

// A white arc that turns and breathes while the program works. Main thread
// only; it animates itself from construction on.
class JSpinner : public QWidget {
    Q_OBJECT

public:
    explicit JSpinner(QWidget* parent = nullptr);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private slots:
    void updateRotation();

private:
    QTimer* timer;
    spinner::ArcState arc;
};
