#pragma once

#include <array>
#include <string>

class QFile;

// MD5 digests of runtime files. Any thread; the file must not be shared.
namespace utils {

using Md5Digest = std::array<unsigned char, 16>;

// Decodes the first 32 characters of lowercase hex; nothing is validated.
Md5Digest parseHex(const std::string& text);

// Digest of the file from its current position to its end.
bool hashMatches(QFile& file, const Md5Digest& expected);

}  // namespace utils
