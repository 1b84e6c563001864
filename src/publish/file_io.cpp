#include "publish/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace publish {

namespace {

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

ssize_t readRetrying(int fd, char* data, std::size_t size)
{
    for (;;) {
        const ssize_t count = ::read(fd, data, size);
        if (count >= 0 || errno != EINTR) {
            return count;
        }
    }
}

Result<void> readInPieces(const fs::path& path, const PieceConsumer& consume)
{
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
        const ssize_t count = readRetrying(file.get(), buffer.data(), buffer.size());
        if (count < 0) {
            return failed(path, errno);
        }
        if (count == 0) {
            return {};
        }
        if (Result<void> consumed = consume(buffer.data(), static_cast<std::size_t>(count));
            !consumed) {
            return consumed;
        }
    }
}

AtomicFile::AtomicFile(fs::path path) : target(std::move(path))
{
}

AtomicFile::~AtomicFile()
{
    if (fd >= 0) {
        ::close(fd);
    }
    if (!temporary.empty()) {
        ::unlink(temporary.c_str());
    }
}

Result<void> AtomicFile::fail(int errorNumber)
{
    if (!failure) {
        failure = Problem{displayName(target.native()), systemErrorText(errorNumber)};
    }
    return *failure;
}

Result<void> AtomicFile::open()
{
    if (failure) {
        return *failure;
    }
    // Hidden and marked, so that a leftover of a killed run is plainly one.
    std::string pattern =
        (target.parent_path() / ("." + target.filename().native() + ".part-XXXXXX")).native();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) {
        return fail(errno);
    }
    temporary = name.data();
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
    const int descriptor = std::exchange(fd, -1);
    if (::close(descriptor) != 0) {
        return fail(errno);
    }
    if (std::rename(temporary.c_str(), target.c_str()) != 0) {
        return fail(errno);
    }
    temporary.clear();
    return {};
}

Result<void> writeFileAtomically(const fs::path& target, const QByteArray& bytes)
{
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
