#pragma once

#include <QString>

#include <cstddef>
#include <string>

// Names as bytes that may or may not be UTF-8 text. Pure functions; any
// thread.
namespace publish {

// The length of the valid UTF-8 sequence at the start of the bytes, or 0.
// Overlong forms, surrogates and code points above U+10FFFF are invalid,
// as the Unicode standard (and macOS's file systems) would have them.
int utf8SequenceLength(const char* bytes, std::size_t available);
bool isValidUtf8(const std::string& bytes);

// The bytes read as UTF-8 (invalid sequences become U+FFFD).
QString fromUtf8(const std::string& bytes);

}  // namespace publish
