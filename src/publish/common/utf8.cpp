/*
 * Checks UTF-8 one sequence at a time. utf8SequenceLength gives the length of the well-formed
 * sequence at bytes, or 0. isValidUtf8 steps through a string with it and stops at the first 0.
 * fromUtf8 converts to QString without checking first.
 */
#include "publish/common/utf8.h"

namespace publish {

int utf8SequenceLength(const char* bytes, std::size_t available)
{
    const auto at = [bytes](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    // Empty input counts as not a sequence.
    if (available == 0) {
        return 0;
    }
    const unsigned char lead = at(0);
    if (lead < 0x80) {
        return 1;
    }
    int length = 0;
    // The bounds of the second byte exclude overlong forms, surrogates and
    // anything above U+10FFFF.
    unsigned char low = 0x80;
    unsigned char high = 0xbf;
    // 0xC0 and 0xC1 fall outside every branch, since they could only start overlong two-byte
    // forms. The same holds for leads from 0xF5 upward and for bare continuation bytes.
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        if (lead == 0xe0) {
            // After 0xE0, a second byte below 0xA0 would encode a value that fits in two bytes.
            low = 0xa0;
        } else if (lead == 0xed) {
            // After 0xED, second bytes above 0x9F would encode the surrogates from U+D800.
            high = 0x9f;
        }
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        if (lead == 0xf0) {
            low = 0x90;
        } else if (lead == 0xf4) {
            high = 0x8f;
        }
    } else {
        return 0;
    }
    // A truncated sequence, such as lead 0xE2 with only two bytes left, returns 0 before any
    // out-of-range read.
    if (available < static_cast<std::size_t>(length) || at(1) < low || at(1) > high) {
        return 0;
    }
    for (int i = 2; i < length; ++i) {
        // Every later byte must be a continuation byte, 0x80 to 0xBF.
        if (at(static_cast<std::size_t>(i)) < 0x80 || at(static_cast<std::size_t>(i)) > 0xbf) {
            return 0;
        }
    }
    return length;
}

bool isValidUtf8(const std::string& bytes)
{
    std::size_t i = 0;
    while (i < bytes.size()) {
        const int length = utf8SequenceLength(bytes.data() + i, bytes.size() - i);
        if (length == 0) {
            return false;
        }
        i += static_cast<std::size_t>(length);
    }
    return true;
}

QString fromUtf8(const std::string& bytes)
{
    return QString::fromUtf8(bytes.data(), static_cast<int>(bytes.size()));
}

}  // namespace publish
