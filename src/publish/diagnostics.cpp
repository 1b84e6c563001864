#include "publish/diagnostics.h"

#include <system_error>

namespace publish {

std::string problemLine(const Problem& problem)
{
    const QString line = QLatin1String(kProgramName) + QLatin1String(": ") + problem.subject +
                         QLatin1String(": ") + problem.reason + QLatin1Char('\n');
    return line.toStdString();
}

std::string usageLine(const QString& text)
{
    const QString line =
        QLatin1String(kProgramName) + QLatin1String(": ") + text + QLatin1Char('\n');
    return line.toStdString();
}

int utf8SequenceLength(const char* bytes, std::size_t available)
{
    const auto at = [bytes](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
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
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        if (lead == 0xe0) {
            low = 0xa0;
        } else if (lead == 0xed) {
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
    if (available < static_cast<std::size_t>(length) || at(1) < low || at(1) > high) {
        return 0;
    }
    for (int i = 2; i < length; ++i) {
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

QString displayName(const std::string& bytes)
{
    static const char kDigits[] = "0123456789ABCDEF";
    std::string shown;
    shown.reserve(bytes.size());
    const auto escape = [&shown](unsigned char byte) {
        shown += "\\x";
        shown += kDigits[byte >> 4];
        shown += kDigits[byte & 0x0f];
    };
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        const int length = utf8SequenceLength(bytes.data() + i, bytes.size() - i);
        if (length == 0 || byte < 0x20 || byte == 0x7f) {
            escape(byte);
            ++i;
        } else if (byte == '\\') {
            shown += "\\\\";
            ++i;
        } else {
            shown.append(bytes, i, static_cast<std::size_t>(length));
            i += static_cast<std::size_t>(length);
        }
    }
    return QString::fromStdString(shown);
}

QString systemErrorText(int errorNumber)
{
    // strerror_r underneath: safe from the hashing threads.
    return QString::fromLocal8Bit(std::generic_category().message(errorNumber).c_str());
}

}  // namespace publish
