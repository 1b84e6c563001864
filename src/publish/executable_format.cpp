#include "publish/executable_format.h"

#include "build_config.h"

#include <QStringList>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <vector>

namespace publish {

namespace {

// Mach-O, as <mach-o/loader.h> and <mach-o/fat.h> define it.
constexpr std::uint32_t kMachO32 = 0xfeedface;
constexpr std::uint32_t kMachO64 = 0xfeedfacf;
constexpr std::uint32_t kFat = 0xcafebabe;
constexpr std::uint32_t kFat64 = 0xcafebabf;
constexpr int kFatArchSize = 20;
constexpr int kFatArch64Size = 32;
// A Java class file begins with kFat too; there the next word is its
// version (45 or more), where a universal binary has its few architectures.
constexpr std::uint32_t kMostFatArchs = 30;
constexpr std::uint32_t kCpuAbi64 = 0x01000000;
constexpr std::uint32_t kCpuX86 = 7;
constexpr std::uint32_t kCpuArm = 12;
constexpr std::uint32_t kCpuPowerPc = 18;

// The Mach-O processor each platform key's clients run: the product's one.
struct PlatformCpu {
    const char* key;
    std::uint32_t cpu;
};
constexpr PlatformCpu kPlatformCpus[] = {{config::kPlatformKey, kCpuX86 | kCpuAbi64}};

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

struct Format {
    bool known = false;               // an executable format, or a script
    bool script = false;              // "#!": runs wherever its interpreter does
    bool universal = false;           // Mach-O: several architectures in one file
    std::vector<std::uint32_t> cpus;  // Mach-O: every architecture it holds
    QString description;              // what it is, when it is no Mach-O or script
};

// An executable of a format other than Mach-O.
Format other(const QString& description)
{
    Format format;
    format.known = true;
    format.description = description;
    return format;
}

Format machO(const QByteArray& head, bool bigEndian)
{
    if (head.size() < 8) {
        return {};
    }
    Format format;
    format.known = true;
    format.cpus.push_back(word(head, 4, bigEndian));
    return format;
}

Format universal(const QByteArray& head, bool wide)
{
    const std::uint32_t count = word(head, 4, true);
    if (count == 0 || count > kMostFatArchs) {
        return {};  // a Java class file
    }
    Format format;
    format.universal = true;
    const int size = wide ? kFatArch64Size : kFatArchSize;
    for (std::uint32_t i = 0; i < count; ++i) {
        const int offset = 8 + static_cast<int>(i) * size;
        if (offset + 4 <= head.size()) {
            format.cpus.push_back(word(head, offset, true));
        }
    }
    format.known = !format.cpus.empty();
    return format;
}

Format classify(const QByteArray& head)
{
    if (head.startsWith("#!")) {
        Format format;
        format.known = true;
        format.script = true;
        return format;
    }
    if (head.size() < 4) {
        return {};
    }
    const std::uint32_t little = word(head, 0, false);
    const std::uint32_t big = word(head, 0, true);
    if (little == kMachO32 || little == kMachO64) {
        return machO(head, false);
    }
    if (big == kMachO32 || big == kMachO64) {
        return machO(head, true);
    }
    if (big == kFat || big == kFat64) {
        return head.size() >= 8 ? universal(head, big == kFat64) : Format{};
    }
    if (head.startsWith("\x7f"
                        "ELF")) {
        const QString machine = head.size() >= 20 ? QStringLiteral(" for ") +
                                                        elfMachineName(half(head, 18, head[5] == 2))
                                                  : QString();
        return other(QStringLiteral("an ELF executable") + machine);
    }
    if (head.startsWith("MZ")) {
        return other(QStringLiteral("a Windows executable"));
    }
    return {};
}

}  // namespace

std::optional<QString> foreignExecutable(const QByteArray& head, const char* platformKey)
{
    const Format format = classify(head);
    const auto platform = std::find_if(
        std::begin(kPlatformCpus), std::end(kPlatformCpus),
        [platformKey](const PlatformCpu& p) { return std::strcmp(p.key, platformKey) == 0; });
    if (!format.known || format.script || platform == std::end(kPlatformCpus)) {
        return std::nullopt;
    }
    if (!format.description.isEmpty()) {
        return format.description;
    }
    if (std::find(format.cpus.begin(), format.cpus.end(), platform->cpu) != format.cpus.end()) {
        return std::nullopt;
    }
    QStringList names;
    for (const std::uint32_t cpu : format.cpus) {
        names << machOCpuName(cpu);
    }
    return (format.universal ? QStringLiteral("a universal binary for ")
                             : QStringLiteral("a Mach-O executable for ")) +
           names.join(QStringLiteral(", "));
}

}  // namespace publish
