#pragma once

#include <QLabel>

class QTextLayout;

// The status text. On one line it is a plain QLabel; wrapped, it also breaks
// a word wider than itself (a long path has no space to break at), which
// QLabel's own word wrap leaves cut off at the edge. Its lines are
// lineHeight() apart whatever the Qt version. Main thread only.
class StatusLabel : public QLabel {
    Q_OBJECT

public:
    using QLabel::QLabel;

    // Height of the text wrapped at this width, whatever the wrap setting.
    int wrappedTextHeight(int width) const;
    // Height of one line of text in whole pixels.
    int lineHeight() const;

    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // Lays the text out in layout at width; returns its height.
    int layOut(QTextLayout& layout, int width) const;
    // The hint with the height of one line: the toolkit's own differs
    // between Qt 5 and Qt 6.
    QSize withOneLineHeight(QSize hint) const;
};
