#include "publish/common/progress.h"

namespace publish {

void ProgressLine::show(const QString& text)
{
    if (!enabled) {
        return;
    }
    // Clear to the end of the line: the new text may be shorter.
    stream << '\r' << text.toStdString() << "\033[K" << std::flush;
    shown = true;
}

void ProgressLine::finish()
{
    if (shown) {
        stream << '\n' << std::flush;
        shown = false;
    }
}

void ProgressLine::clear()
{
    if (shown) {
        stream << "\r\033[K" << std::flush;
        shown = false;
    }
}

QString megabyteFigure(std::uint64_t bytes)
{
    // A few bytes are not nothing: as many decimals as it takes for a size
    // that is not zero to show a digit that is not zero (1 byte: 0.000001).
    int decimals = 1;
    for (std::uint64_t unit = 100000; bytes > 0 && 2 * bytes < unit; unit /= 10) {
        ++decimals;
    }
    return QString::number(static_cast<double>(bytes) / 1e6, 'f', decimals);
}

QString megabytes(std::uint64_t bytes)
{
    return megabyteFigure(bytes) + QStringLiteral(" MB");
}

QString countText(std::uint64_t files, std::uint64_t totalFiles, std::uint64_t bytes,
                  std::uint64_t totalBytes)
{
    return QStringLiteral("%1/%2 files, %3 of %4")
        .arg(files)
        .arg(totalFiles)
        .arg(megabyteFigure(bytes), megabytes(totalBytes));
}

}  // namespace publish
