#pragma once

#include <QString>

#include <ostream>

// gtest shows a QString as its text rather than as UTF-16 code units.
inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}
