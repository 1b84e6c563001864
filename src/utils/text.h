#pragma once

#include <string>

// Conversions between the engine's narrow (UTF-8) and wide (one code point
// per element) texts. Any thread.
namespace utils {

// Invalid UTF-8 sequences become U+FFFD, so no message is ever lost.
std::wstring fromUtf8(const std::string& text);
std::string toUtf8(const std::wstring& text);

}  // namespace utils
