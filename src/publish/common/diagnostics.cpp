/*
 * Builds the tool's one-line messages for standard error and turns raw name bytes into printable
 * text. problemLine and usageLine put kProgramName in front, end with a newline and convert the
 * QString to std::string. displayName walks the bytes with utf8SequenceLength. It copies each
 * valid sequence whole and escapes the rest, so a subject built from any path stays on one line.
 */
#include "publish/common/diagnostics.h"

#include "publish/common/utf8.h"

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

QString displayName(const std::string& bytes)
{
    static const char kDigits[] = "0123456789ABCDEF";
    std::string shown;
    shown.reserve(bytes.size());
    const auto escape = [&shown](unsigned char byte) {
        shown += "\\x";
        // High nibble first, then low: byte 0x1B becomes "\x1B".
        shown += kDigits[byte >> 4];
        shown += kDigits[byte & 0x0f];
    };
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        const int length = utf8SequenceLength(bytes.data() + i, bytes.size() - i);
        // A byte that does not start a well-formed sequence, a control byte below 0x20, or 0x7F is
        // escaped alone. The scan then resumes at the very next byte, so a broken sequence costs
        // one escape per byte, never the valid text after it.
        if (length == 0 || byte < 0x20 || byte == 0x7f) {
            escape(byte);
            ++i;
        } else if (byte == '\\') {
            shown += "\\\\";
            ++i;
        } else {
            // A whole valid sequence is copied unchanged, for example both bytes of a two-byte
            // character.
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
