#pragma once

#include "publish/common/diagnostics.h"
#include "publish/common/result.h"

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
    explicit FileDescriptor(int descriptor = -1) : fd(descriptor) {}
    ~FileDescriptor();
    FileDescriptor(FileDescriptor&& other) noexcept;
    FileDescriptor& operator=(FileDescriptor&& other) noexcept;
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    int get() const { return fd; }
    bool isOpen() const { return fd >= 0; }

private:
    int fd;
};

// The folder a path names, without the '/' or '/.' it may end in, so that
// "link/" is judged as the link it is rather than the folder it leads to.
std::filesystem::path folderNamed(const std::filesystem::path& path);

// The folder name in the open folder at (AT_FDCWD: the working folder),
// never through a symbolic link in its own place: not open, with errno set,
// on failure (ELOOP or ENOTDIR for a link).
FileDescriptor openFolderAt(int at, const char* name);

// True when errno says the disk (or the user's quota on it) is full.
bool isFullDisk(int errorNumber);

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
    // The file target, in its own folder as the path leads to it.
    explicit AtomicFile(std::filesystem::path target);
    // The file name in the open folder, which outlives this object; shown
    // (in problems) is its path.
    AtomicFile(int folder, std::string name, std::filesystem::path shown);
    ~AtomicFile();  // removes the temporary file unless committed
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    // Each step fails once any step has failed, with that step's problem,
    // which names the target.
    Result<void> open();
    Result<void> write(const char* data, std::size_t size);
    Result<void> commit();

    // errno of the step that failed; 0 while none has.
    int systemError() const { return failedWith; }

private:
    Result<void> fail(int errorNumber);

    std::filesystem::path target;  // as shown
    std::string name;              // in the folder
    FileDescriptor ownFolder;      // the target's folder, when opened here
    int folder = -1;
    std::string temporary;  // in the folder; empty once renamed or removed
    int fd = -1;
    std::optional<Problem> failure;
    int failedWith = 0;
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
