#pragma once

#include <QLabel>

class QTextLayout;

// The status text. On one line it is a plain QLabel; wrapped, it also breaks
// a word wider than itself (a long path has no space to break at), which
// QLabel's own word wrap leaves cut off at the edge. Main thread only.
class StatusLabel : public QLabel {
    Q_OBJECT

public:
    using QLabel::QLabel;

    // Height of the text wrapped at this width, whatever the wrap setting.
    int wrappedTextHeight(int width) const;

    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // Lays the text out in layout at width; returns its height.
    int layOut(QTextLayout& layout, int width) const;
};
