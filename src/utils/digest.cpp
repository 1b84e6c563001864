#include "utils/digest.h"

#include <QFile>

#include <openssl/evp.h>

namespace utils {

namespace {

int hexValue(unsigned char code)
{
    // Not validated: anything but lowercase hex gives a byte no file matches.
    return code >= 'a' ? code - 'a' + 10 : code - '0';
}

}  // namespace

Md5Digest parseHex(const std::string& text)
{
    Md5Digest digest{};
    // Missing characters read as '0' rather than past the end of the text.
    const auto at = [&text](std::size_t i) {
        return static_cast<unsigned char>(i < text.size() ? text[i] : '0');
    };
    for (std::size_t i = 0; i < 2 * digest.size(); i += 2) {
        const int byte = hexValue(at(i)) * 16 + hexValue(at(i + 1));
        digest[i / 2] = static_cast<unsigned char>(byte & 0xff);
    }
    return digest;
}

bool hashMatches(QFile& file, const Md5Digest& expected)
{
    Md5Stream md5;
    // Reads of QFile's own buffer size or more bypass it: one system call
    // and no copy per chunk.
    constexpr qint64 kChunkSize = 64 * 1024;
    char buffer[kChunkSize];
    for (;;) {
        const qint64 count = file.read(buffer, kChunkSize);
        if (count < 0) {
            // Bytes that could not be read are never taken as intact.
            return false;
        }
        if (count == 0) {
            break;
        }
        md5.update(buffer, static_cast<std::size_t>(count));
    }
    // A digest the library failed to make matches nothing.
    return md5.finish() == expected;
}

std::string toHex(const Md5Digest& digest)
{
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(2 * digest.size());
    for (const unsigned char byte : digest) {
        text += kDigits[byte >> 4];
        text += kDigits[byte & 0x0f];
    }
    return text;
}

// OpenSSL 3 keeps the context opaque, so it is the one heap allocation.
Md5Stream::Md5Stream() : context(EVP_MD_CTX_new()), good(false)
{
    good = context != nullptr && EVP_DigestInit_ex(context, EVP_md5(), nullptr) == 1;
}

Md5Stream::~Md5Stream()
{
    EVP_MD_CTX_free(context);
}

void Md5Stream::update(const char* data, std::size_t size)
{
    if (good && size > 0) {
        good = EVP_DigestUpdate(context, data, size) == 1;
    }
}

std::optional<Md5Digest> Md5Stream::finish()
{
    Md5Digest digest{};
    unsigned int length = 0;
    if (!good || EVP_DigestFinal_ex(context, digest.data(), &length) != 1 ||
        length != digest.size()) {
        good = false;
        return std::nullopt;
    }
    good = false;  // a finished context takes no more data
    return digest;
}

}  // namespace utils
