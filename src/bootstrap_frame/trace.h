#pragma once

#include <QString>

#include <iostream>
#include <sstream>
#include <string>

// The status window's diagnostic lines on standard error. Any thread: each
// line goes out in one write, so lines from two threads never interleave.
namespace status_window {

namespace detail {
template <typename Value>
void writePart(std::ostream& out, const Value& value)
{
    out << value;
}

inline void writePart(std::ostream& out, const QString& text)
{
    out << text.toStdString();  // UTF-8
}
}  // namespace detail

template <typename... Parts>
void trace(const Parts&... parts)
{
    std::ostringstream line;
    (detail::writePart(line, parts), ...);
    line << '\n';
    std::cerr << line.str() << std::flush;
}

}  // namespace status_window
