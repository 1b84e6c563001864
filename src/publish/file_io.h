#pragma once

#include "publish/diagnostics.h"

#include <QByteArray>

#include <filesystem>
#include <optional>
#include <string>
#include <variant>

// Reading and writing the tool's files.
//
// Written files appear whole or not at all: written to a temporary file in the
// target's own folder and renamed over the target once complete and on disk,
// so that a content host never serves a part, and a failed write (a full
// disk) leaves the old file as it was. Readable by everyone (0644), as served
// files must be. One thread per object; distinct objects may run in parallel.
namespace publish {

class AtomicFile {
public:
    explicit AtomicFile(std::filesystem::path target);
    ~AtomicFile();  // removes the temporary file unless committed
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    bool open();
    bool write(const char* data, std::size_t size);
    bool commit();

    // Set once any step has failed; names the target.
    const std::optional<Problem>& error() const { return failure; }

private:
    bool fail(int errorNumber);

    std::filesystem::path target;
    std::string temporary;
    int fd = -1;
    std::optional<Problem> failure;
};

// The whole text, atomically. Returns the problem on failure.
std::optional<Problem> writeFileAtomically(const std::filesystem::path& target,
                                           const QByteArray& bytes);

// A whole file (a manifest), up to limit bytes; a bigger file is a problem.
std::variant<QByteArray, Problem> readWholeFile(const std::filesystem::path& path,
                                                qint64 limit = qint64(256) << 20);

namespace file_text {
QString tooLarge(qint64 limit);
}  // namespace file_text

}  // namespace publish
