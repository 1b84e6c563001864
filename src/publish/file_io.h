#pragma once

#include "publish/diagnostics.h"
#include "publish/result.h"

#include <QByteArray>

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

// Reading and writing the tool's files.
//
// Written files appear whole or not at all: written to a temporary file in the
// target's own folder and renamed over the target once complete and on disk,
// so that a content host never serves a part, and a failed write (a full
// disk) leaves the old file as it was. Readable by everyone (0644), as served
// files must be. One thread per object; distinct objects may run in parallel.
namespace publish {

// An open file descriptor, closed with the object.
class FileDescriptor {
public:
    explicit FileDescriptor(int descriptor) : fd(descriptor) {}
    ~FileDescriptor();
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    int get() const { return fd; }
    bool isOpen() const { return fd >= 0; }

private:
    int fd;
};

// read(2), again when a signal interrupts it: the count, 0 at the end, or -1
// with errno set.
ssize_t readRetrying(int fd, char* data, std::size_t size);

// Each piece of the file, in order, until the end; a problem reading it (the
// path named) or the first problem consume returns ends the reading.
using PieceConsumer = std::function<Result<void>(const char* data, std::size_t size)>;
Result<void> readInPieces(const std::filesystem::path& path, const PieceConsumer& consume);
// The same from a file already open for reading, at its current position.
Result<void> readInPieces(const FileDescriptor& file, const std::filesystem::path& path,
                          const PieceConsumer& consume);

class AtomicFile {
public:
    explicit AtomicFile(std::filesystem::path target);
    ~AtomicFile();  // removes the temporary file unless committed
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    // Each step fails once any step has failed, with that step's problem,
    // which names the target.
    Result<void> open();
    Result<void> write(const char* data, std::size_t size);
    Result<void> commit();

private:
    Result<void> fail(int errorNumber);

    std::filesystem::path target;
    std::string temporary;
    int fd = -1;
    std::optional<Problem> failure;
};

// The whole text, atomically.
Result<void> writeFileAtomically(const std::filesystem::path& target, const QByteArray& bytes);

// A whole file (a manifest), up to limit bytes; a bigger file is a problem.
Result<QByteArray> readWholeFile(const std::filesystem::path& path, qint64 limit = qint64(256)
                                                                                   << 20);

namespace file_text {
QString tooLarge(qint64 limit);
}  // namespace file_text

}  // namespace publish
