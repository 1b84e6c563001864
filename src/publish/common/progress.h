#pragma once

#include <QString>

#include <cstdint>
#include <ostream>

// A progress line on standard error, rewritten in place; shown only when
// standard error is a terminal, so that logs and pipes get the results alone.
// One thread.
namespace publish {

class ProgressLine {
public:
    ProgressLine(std::ostream& to, bool terminal) : stream(to), enabled(terminal) {}
    ~ProgressLine() { finish(); }
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    void show(const QString& text);
    // Ends the line, so that what follows starts on a fresh one.
    void finish();
    // Takes the line away, so that a line of output can take its place.
    void clear();

private:
    std::ostream& stream;
    const bool enabled;
    bool shown = false;
};

// "12/326 files, 4.1 of 85.0 MB"
QString countText(std::uint64_t files, std::uint64_t totalFiles, std::uint64_t bytes,
                  std::uint64_t totalBytes);
// MB are millions of bytes (10^6) wherever the tool shows them: "85.0", one
// decimal, more only for a size that is not zero yet would show as 0.0
// ("0.01" for 7446 bytes, "0.000001" for one).
QString megabyteFigure(std::uint64_t bytes);
// "85.0 MB"
QString megabytes(std::uint64_t bytes);

}  // namespace publish
