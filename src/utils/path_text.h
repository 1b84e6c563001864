#pragma once

#include <QString>

#include <filesystem>
#include <string>

// Paths as text. Names on disk are UTF-8 on every system we build for, so
// every conversion goes through UTF-8 explicitly: libstdc++ would otherwise
// convert with the global C++ locale, which stays "C" and throws on the
// first name outside ASCII. Any thread.
namespace utils {

std::string pathToUtf8(const std::filesystem::path& path);
std::filesystem::path pathFromUtf8(const std::string& text);

std::wstring pathToWide(const std::filesystem::path& path);

QString pathToQString(const std::filesystem::path& path);
std::filesystem::path pathFromQString(const QString& text);

}  // namespace utils
