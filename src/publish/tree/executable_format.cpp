/*
 * Judges, from a file's first bytes, whether the clients of a platform key could start it as a
 * program. programFormat looks up the key's Mach-O processor in kPlatformCpus and hands the head
 * to classify, which tells the format by its leading bytes. classify passes thin Mach-O files to
 * thin, universal binaries to universal and "#!" files to script, and each result is built by
 * starts, foreign, cannotStart or noFormat. Every multi-byte field is read only after a check that
 * the head is long enough to hold it.
 */
#include "publish/tree/executable_format.h"

#include "build_config.h"

#include <QStringList>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>

namespace publish {

namespace {

// Mach-O, as <mach-o/loader.h> and <mach-o/fat.h> define it.
constexpr std::uint32_t kMachO32 = 0xfeedface;
constexpr std::uint32_t kMachO64 = 0xfeedfacf;
constexpr std::uint32_t kFat = 0xcafebabe;
constexpr std::uint32_t kFat64 = 0xcafebabf;
// Sizes in bytes: the universal header holds a magic and an architecture count, each table entry
// holds five 32-bit fields, and a Mach-O header is 28 bytes in its 32-bit form and 32 in its
// 64-bit form.
constexpr int kFatHeaderSize = 8;
constexpr int kFatArchSize = 20;
constexpr int kMachHeaderSize = 28;
constexpr int kMachHeader64Size = 32;
// The loader reads a universal binary's table from the file's first page
// and refuses one that does not fit there. A Java class file begins with
// kFat too: the loader takes it for a universal binary all the same.
constexpr int kLoaderPage = 4096;
static_assert(kExecutableHeadSize >= kLoaderPage, "the head holds every table the loader reads");
// Named at most, of a universal binary's architectures.
constexpr int kNamedCpus = 4;
// kCpuAbi64 is or'd into a processor number to name its 64-bit form, so x86_64 is 7 | 0x01000000.
constexpr std::uint32_t kCpuAbi64 = 0x01000000;
constexpr std::uint32_t kCpuX86 = 7;
constexpr std::uint32_t kCpuArm = 12;
constexpr std::uint32_t kCpuPowerPc = 18;

// The Mach-O processor each platform key's clients run: the product's one.
struct PlatformCpu {
    const char* key;
    std::uint32_t cpu;
};
// Holds one entry, the product's own key; any key not listed here gets nothing judged.
constexpr PlatformCpu kPlatformCpus[] = {{config::kPlatformKey, kCpuX86 | kCpuAbi64}};

// Reads four bytes at offset as an unsigned 32-bit number in the given byte order. The caller must
// already have checked that offset + 4 lies within bytes.
std::uint32_t word(const QByteArray& bytes, int offset, bool bigEndian)
{
    unsigned char b[4];
    std::memcpy(b, bytes.constData() + offset, 4);
    return bigEndian ? (std::uint32_t(b[0]) << 24 | std::uint32_t(b[1]) << 16 |
                        std::uint32_t(b[2]) << 8 | b[3])
                     : (std::uint32_t(b[3]) << 24 | std::uint32_t(b[2]) << 16 |
                        std::uint32_t(b[1]) << 8 | b[0]);
}

std::uint16_t half(const QByteArray& bytes, int offset, bool bigEndian)
{
    const auto b0 = static_cast<unsigned char>(bytes[offset]);
    const auto b1 = static_cast<unsigned char>(bytes[offset + 1]);
    return static_cast<std::uint16_t>(bigEndian ? (b0 << 8 | b1) : (b1 << 8 | b0));
}

QString hex(std::uint32_t value)
{
    return QStringLiteral("0x") + QString::number(value, 16);
}

QString machOCpuName(std::uint32_t cpu)
{
    switch (cpu) {
        case kCpuX86 | kCpuAbi64:
            return QStringLiteral("x86_64");
        case kCpuX86:
            return QStringLiteral("i386");
        case kCpuArm | kCpuAbi64:
            return QStringLiteral("arm64");
        case kCpuArm:
            return QStringLiteral("arm");
        case kCpuPowerPc:
            return QStringLiteral("ppc");
        case kCpuPowerPc | kCpuAbi64:
            return QStringLiteral("ppc64");
        default:
            return QStringLiteral("CPU type ") + hex(cpu);
    }
}

// Maps ELF e_machine values to the names shown in messages; any other value is shown in hex, so
// the message always names something.
QString elfMachineName(std::uint16_t machine)
{
    switch (machine) {
        case 0x3e:
            return QStringLiteral("x86-64");
        case 0x03:
            return QStringLiteral("i386");
        case 0xb7:
            return QStringLiteral("arm64");
        case 0x28:
            return QStringLiteral("arm");
        case 0xf3:
            return QStringLiteral("RISC-V");
        default:
            return QStringLiteral("machine ") + hex(machine);
    }
}

ProgramFormat starts()
{
    return {};
}

ProgramFormat foreign(const QString& what)
{
    return {ProgramFit::Foreign, what};
}

ProgramFormat cannotStart(const QString& what)
{
    return {ProgramFit::CannotStart, what};
}

ProgramFormat noFormat()
{
    return {ProgramFit::NoFormat,
            QStringLiteral("not a Mach-O file, a universal binary or a #! script")};
}

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

// As the loader reads "#!": blanks, then the interpreter, which a line end
// ('\n', or '#' beginning a comment) or the end of the file must not come
// before.
ProgramFormat script(const QByteArray& head)
{
    // Starts just past "#!". For "#!  \n" the blanks end at index 4, a line end, so the script
    // cannot start; for "#! /bin/sh" index 3 is '/', so it starts. Running off the head's end also
    // counts as no interpreter.
    int at = 2;
    while (at < head.size() && isBlank(head[at])) {
        ++at;
    }
    if (at == head.size() || head[at] == '\n' || head[at] == '#' || head[at] == '\0') {
        return cannotStart(QStringLiteral("a #! line without an interpreter"));
    }
    return starts();
}

ProgramFormat thin(const QByteArray& head, bool bigEndian, std::uint32_t cpu)
{
    // The magic is read in the byte order classify found it in, and that decides which header
    // length to require before the processor at offset 4 is read.
    const bool wide = word(head, 0, bigEndian) == kMachO64;
    if (head.size() < (wide ? kMachHeader64Size : kMachHeaderSize)) {
        return cannotStart(QStringLiteral("a Mach-O header cut short"));
    }
    const std::uint32_t found = word(head, 4, bigEndian);
    if (found == cpu) {
        return starts();
    }
    return foreign(QStringLiteral("a Mach-O executable for ") + machOCpuName(found));
}

ProgramFormat universal(const QByteArray& head, std::uint32_t cpu)
{
    const QString cutShort =
        QStringLiteral("a universal binary whose table of architectures is cut short");
    if (head.size() < kFatHeaderSize) {
        return cannotStart(cutShort);
    }
    // The universal header and its table are read big-endian whatever processors they describe.
    const std::uint32_t count = word(head, 4, true);
    if (count == 0) {
        return cannotStart(QStringLiteral("a universal binary without any architecture"));
    }
    // The table must fit in the loader's page after the header: (4096 - 8) / 20 allows 204
    // entries, which take 8 + 204 * 20 = 4088 bytes, while 205 entries would need 4108. Bounding
    // count here also keeps count * kFatArchSize below from overflowing int.
    if (count > std::uint32_t(kLoaderPage - kFatHeaderSize) / kFatArchSize) {
        return cannotStart(
            QStringLiteral("a universal binary whose table of %1 architectures is larger than "
                           "the %2 bytes the loader reads")
                .arg(count)
                .arg(kLoaderPage));
    }
    if (head.size() < kFatHeaderSize + static_cast<int>(count) * kFatArchSize) {
        return cannotStart(cutShort);
    }
    QStringList names;
    // The first entry for the wanted processor settles it, and the remaining entries are not read.
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint32_t found =
            word(head, kFatHeaderSize + static_cast<int>(i) * kFatArchSize, true);
        if (found == cpu) {
            return starts();
        }
        const QString name = machOCpuName(found);
        if (!names.contains(name)) {
            names << name;
        }
    }
    // With five distinct processors, the message names the first four in table order and ends in
    // ", ...".
    const bool more = names.size() > kNamedCpus;
    return foreign(QStringLiteral("a universal binary for ") +
                   names.mid(0, kNamedCpus).join(QStringLiteral(", ")) +
                   (more ? QStringLiteral(", ...") : QString()));
}

ProgramFormat classify(const QByteArray& head, std::uint32_t cpu)
{
    // The two-byte prefixes "#!" and "MZ" are tried before a head shorter than 4 bytes is declared
    // to be of no format.
    if (head.isEmpty()) {
        return cannotStart(QStringLiteral("an empty file"));
    }
    if (head.startsWith("#!")) {
        return script(head);
    }
    if (head.startsWith("MZ")) {
        return foreign(QStringLiteral("a Windows executable"));
    }
    if (head.size() < 4) {
        return noFormat();
    }
    // The same four bytes are read in both byte orders, since a thin Mach-O file may be stored
    // either way.
    const std::uint32_t little = word(head, 0, false);
    const std::uint32_t big = word(head, 0, true);
    if (little == kMachO32 || little == kMachO64) {
        return thin(head, false, cpu);
    }
    if (big == kMachO32 || big == kMachO64) {
        return thin(head, true, cpu);
    }
    if (big == kFat) {
        return universal(head, cpu);
    }
    if (big == kFat64) {
        // The loader starts only the 32-bit form.
        return cannotStart(QStringLiteral("a 64-bit universal binary, which macOS does not start"));
    }
    // The ELF machine, read from offset 18, is named only when 20 bytes are present; byte 5 is the
    // ELF data encoding, and 2 there means big-endian.
    if (head.startsWith("\x7f"
                        "ELF")) {
        const QString machine = head.size() >= 20 ? QStringLiteral(" for ") +
                                                        elfMachineName(half(head, 18, head[5] == 2))
                                                  : QString();
        return foreign(QStringLiteral("an ELF executable") + machine);
    }
    return noFormat();
}

}  // namespace

// A linear search by string equality; a key that is not found yields Starts with empty text, the
// same as a file that starts.
ProgramFormat programFormat(const QByteArray& head, const char* platformKey)
{
    const auto platform = std::find_if(
        std::begin(kPlatformCpus), std::end(kPlatformCpus),
        [platformKey](const PlatformCpu& p) { return std::strcmp(p.key, platformKey) == 0; });
    if (platform == std::end(kPlatformCpus)) {
        return starts();
    }
    return classify(head, platform->cpu);
}

}  // namespace publish
