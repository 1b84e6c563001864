#pragma once

#include <QPoint>
#include <QRect>
#include <QRectF>
#include <QSize>
#include <QString>

#include <ostream>

// Readable gtest failure messages for the Qt value types the tests compare.
// Include it in every file of a test program that compares them, so that
// each file prints them alike.

// A QString as its text rather than as UTF-16 code units.
inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

inline void PrintTo(const QSize& size, std::ostream* out)
{
    *out << size.width() << "x" << size.height();
}

inline void PrintTo(const QPoint& point, std::ostream* out)
{
    *out << "(" << point.x() << "," << point.y() << ")";
}

inline void PrintTo(const QRect& rect, std::ostream* out)
{
    *out << rect.width() << "x" << rect.height() << "+" << rect.x() << "+" << rect.y();
}

inline void PrintTo(const QRectF& rect, std::ostream* out)
{
    *out << "(" << rect.x() << "," << rect.y() << " " << rect.width() << "x" << rect.height()
         << ")";
}
