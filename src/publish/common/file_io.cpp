/*
 * Wraps POSIX file calls. FileDescriptor owns one descriptor, and readInPieces streams a file to a
 * callback in fixed-size pieces. AtomicFile writes through a hidden temporary file in the target's
 * folder and renames it over the target. Its steps go in the order open, write, commit. The first
 * failure is remembered and returned by every later step, and the destructor removes the temporary
 * file unless commit renamed it. writeFileAtomically and readWholeFile combine these steps for a
 * whole buffer, and every problem names the path through displayName.
 */
#include "publish/common/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace publish {

namespace {

// One buffer of this size is allocated per readInPieces call and reused for every read.
constexpr std::size_t kPieceSize = 256 * 1024;

Result<void> failed(const fs::path& path, int errorNumber)
{
    return Problem{displayName(path.native()), systemErrorText(errorNumber)};
}

}  // namespace

FileDescriptor::~FileDescriptor()
{
    if (fd >= 0) {
        ::close(fd);
    }
}

// Leaves other at -1 so its destructor closes nothing.
FileDescriptor::FileDescriptor(FileDescriptor&& other) noexcept : fd(std::exchange(other.fd, -1))
{
}

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept
{
    // Without this check, a self-move would close the descriptor and then keep its dead number.
    if (this != &other) {
        if (fd >= 0) {
            ::close(fd);
        }
        fd = std::exchange(other.fd, -1);
    }
    return *this;
}

fs::path folderNamed(const fs::path& path)
{
    std::string text = path.native();
    for (;;) {
        // The size > 1 test keeps a lone "/" as the root.
        while (text.size() > 1 && text.back() == '/') {
            text.pop_back();
        }
        // Trace for "a/./": the first strip gives "a/.", then dropping '.' gives "a/", then the
        // next pass strips that to "a". "/." ends as "/".
        if (text.size() >= 2 && text.compare(text.size() - 2, 2, "/.") == 0) {
            text.pop_back();  // "a/." to "a/", whose '/' goes next
            continue;
        }
        return fs::path(text);
    }
}

FileDescriptor openFolderAt(int at, const char* name)
{
    return FileDescriptor(::openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

bool isFullDisk(int errorNumber)
{
    return errorNumber == ENOSPC || errorNumber == EDQUOT;
}

ssize_t readRetrying(int fd, char* data, std::size_t size)
{
    for (;;) {
        const ssize_t count = ::read(fd, data, size);
        // Only EINTR is retried. An end of file (0) or any other error goes straight back to the
        // caller.
        if (count >= 0 || errno != EINTR) {
            return count;
        }
    }
}

Result<void> readInPieces(const fs::path& path, const PieceConsumer& consume)
{
    // Closed by FileDescriptor on every return path.
    const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file.isOpen()) {
        return failed(path, errno);
    }
    return readInPieces(file, path, consume);
}

Result<void> readInPieces(const FileDescriptor& file, const fs::path& path,
                          const PieceConsumer& consume)
{
    std::vector<char> buffer(kPieceSize);
    for (;;) {
        // A short read is simply passed on as a smaller piece. The loop ends only at a count of 0
        // or an error.
        const ssize_t count = readRetrying(file.get(), buffer.data(), buffer.size());
        if (count < 0) {
            return failed(path, errno);
        }
        if (count == 0) {
            return {};
        }
        // The consumer's own problem is returned unchanged, so it is reported instead of an
        // errno-based one.
        if (Result<void> consumed = consume(buffer.data(), static_cast<std::size_t>(count));
            !consumed) {
            return consumed;
        }
    }
}

// Only the last component is kept as name. folder stays -1 so that open() opens the parent itself.
AtomicFile::AtomicFile(fs::path path) : target(std::move(path)), name(target.filename().native())
{
}

// The folder is borrowed: ownFolder stays closed and this object never closes it.
AtomicFile::AtomicFile(int in, std::string file, fs::path shown)
    : target(std::move(shown)), name(std::move(file)), folder(in)
{
}

AtomicFile::~AtomicFile()
{
    if (fd >= 0) {
        ::close(fd);
    }
    // The descriptor ownFolder holds is still open here, because members are destroyed after this
    // body runs. temporary is non-empty only from a successful open until commit's rename.
    if (!temporary.empty()) {
        ::unlinkat(folder, temporary.c_str(), 0);
    }
}

Result<void> AtomicFile::fail(int errorNumber)
{
    // Only the first failure is kept. Later calls, and systemError, report that one.
    if (!failure) {
        failure = Problem{displayName(target.native()), systemErrorText(errorNumber)};
        failedWith = errorNumber;
    }
    return *failure;
}

namespace {

// Six letters or digits, different in every thread and every run.
std::string randomSuffix()
{
    static constexpr char kLetters[] =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    // thread_local gives each thread its own generator, seeded once, so concurrent writers share
    // no random state.
    thread_local std::mt19937 generator{std::random_device()()};
    // sizeof counts the terminating NUL, so subtracting 2 gives the index of the last of the 62
    // characters.
    std::uniform_int_distribution<std::size_t> pick(0, sizeof kLetters - 2);
    std::string suffix(6, ' ');
    for (char& c : suffix) {
        c = kLetters[pick(generator)];
    }
    return suffix;
}

}  // namespace

Result<void> AtomicFile::open()
{
    if (failure) {
        return *failure;
    }
    // A negative folder means the path constructor was used. A bare name such as "x" has an empty
    // parent, so the working folder is opened.
    if (folder < 0) {
        const fs::path parent = target.parent_path();
        ownFolder = FileDescriptor(
            ::open(parent.empty() ? "." : parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!ownFolder.isOpen()) {
            return fail(errno);
        }
        folder = ownFolder.get();
    }
    // Hidden and marked, so that a leftover of a killed run is plainly one;
    // made here and never through a link, whatever lies in its way.
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string candidate = "." + name + ".part-" + randomSuffix();
        // O_EXCL makes a name clash fail with EEXIST, which is retried with a new suffix.
        // O_NOFOLLOW refuses a link lying under that name.
        fd = ::openat(folder, candidate.c_str(),
                      O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd >= 0) {
            temporary = std::move(candidate);
            break;
        }
        if (errno != EEXIST) {
            return fail(errno);
        }
    }
    // All 100 attempts clashed with existing names.
    if (fd < 0) {
        return fail(EEXIST);
    }
    // Whatever the umask: a content host must be able to read it.
    if (::fchmod(fd, 0644) != 0) {
        return fail(errno);
    }
    return {};
}

Result<void> AtomicFile::write(const char* data, std::size_t size)
{
    if (failure) {
        return *failure;
    }
    while (size > 0) {
        // A partial write advances data and loops for the rest. EINTR retries the same piece.
        const ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return fail(errno);
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return {};
}

Result<void> AtomicFile::commit()
{
    if (failure) {
        return *failure;
    }
    // On disk before the rename: otherwise a crash could leave an empty file
    // under the final name.
    if (::fsync(fd) != 0) {
        return fail(errno);
    }
    // fd becomes -1 before close, so the destructor never closes it a second time, even when close
    // fails.
    const int descriptor = std::exchange(fd, -1);
    if (::close(descriptor) != 0) {
        return fail(errno);
    }
    // A link in the target's place is replaced, never followed.
    if (::renameat(folder, temporary.c_str(), folder, name.c_str()) != 0) {
        return fail(errno);
    }
    // After the rename the temporary name is gone. Clearing it stops the destructor from unlinking
    // anything.
    temporary.clear();
    return {};
}

Result<void> writeFileAtomically(const fs::path& target, const QByteArray& bytes)
{
    // An early return below lets the destructor remove the temporary file, leaving the target
    // untouched.
    AtomicFile file(target);
    if (Result<void> opened = file.open(); !opened) {
        return opened;
    }
    if (Result<void> written =
            file.write(bytes.constData(), static_cast<std::size_t>(bytes.size()));
        !written) {
        return written;
    }
    return file.commit();
}

namespace file_text {

QString tooLarge(qint64 limit)
{
    return QStringLiteral("larger than %1 bytes: not a manifest").arg(limit);
}

}  // namespace file_text

Result<QByteArray> readWholeFile(const fs::path& path, qint64 limit)
{
    QByteArray text;
    Result<void> read = readInPieces(path, [&](const char* data, std::size_t size) -> Result<void> {
        // The check runs before the append, so the text never exceeds limit. A file of exactly
        // limit bytes is accepted.
        if (text.size() + static_cast<qint64>(size) > limit) {
            return Problem{displayName(path.native()), file_text::tooLarge(limit)};
        }
        text.append(data, static_cast<int>(size));
        return {};
    });
    if (!read) {
        return read.problem();
    }
    return text;
}

}  // namespace publish
