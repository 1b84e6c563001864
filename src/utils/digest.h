#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>

class QFile;
struct evp_md_ctx_st;

// MD5 digests of runtime files. Any thread; the file must not be shared.
namespace utils {

using Md5Digest = std::array<unsigned char, 16>;

// Decodes the first 32 characters of lowercase hex; nothing is validated.
Md5Digest parseHex(const std::string& text);

// Digest of the file from its current position to its end.
bool hashMatches(QFile& file, const Md5Digest& expected);

// Lowercase hex, 32 characters: the manifest's form of a digest.
std::string toHex(const Md5Digest& digest);

// MD5 of data that arrives in pieces, so that no file is ever held whole.
class Md5Stream {
public:
    Md5Stream();
    ~Md5Stream();
    Md5Stream(const Md5Stream&) = delete;
    Md5Stream& operator=(const Md5Stream&) = delete;

    void update(const char* data, std::size_t size);
    // Empty when the library failed at any step (e.g. MD5 disabled by policy).
    std::optional<Md5Digest> finish();

private:
    evp_md_ctx_st* context;
    bool good;
};

}  // namespace utils
