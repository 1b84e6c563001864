/*
 * Gives gtest readable output for the Qt geometry values these tests compare. When gtest prints a
 * value of one of these types in a failure message, it uses the matching PrintTo overload.
 */
#pragma once

#include <QPoint>
#include <QRect>
#include <QRectF>
#include <QSize>

#include <ostream>

// Readable gtest failure messages for the Qt value types the tests compare.
inline void PrintTo(const QSize& size, std::ostream* out)
{
    *out << size.width() << "x" << size.height();
}

inline void PrintTo(const QPoint& point, std::ostream* out)
{
    *out << "(" << point.x() << "," << point.y() << ")";
}

// Prints size, then offset: a 16 by 16 rect at (2, 2) prints as 16x16+2+2.
inline void PrintTo(const QRect& rect, std::ostream* out)
{
    *out << rect.width() << "x" << rect.height() << "+" << rect.x() << "+" << rect.y();
}

inline void PrintTo(const QRectF& rect, std::ostream* out)
{
    *out << "(" << rect.x() << "," << rect.y() << " " << rect.width() << "x" << rect.height()
         << ")";
}
