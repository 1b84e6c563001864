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

bool AtomicFile::fail(int errorNumber)
{
    if (!failure) {
        failure = Problem{displayName(target.native()), systemErrorText(errorNumber)};
    }
    return false;
}

bool AtomicFile::open()
{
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
    return true;
}

bool AtomicFile::write(const char* data, std::size_t size)
{
    if (failure) {
        return false;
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
    return true;
}

bool AtomicFile::commit()
{
    if (failure) {
        return false;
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
    return true;
}

std::optional<Problem> writeFileAtomically(const fs::path& target, const QByteArray& bytes)
{
    AtomicFile file(target);
    if (file.open() && file.write(bytes.constData(), static_cast<std::size_t>(bytes.size()))) {
        file.commit();
    }
    return file.error();
}

namespace file_text {

QString tooLarge(qint64 limit)
{
    return QStringLiteral("larger than %1 bytes: not a manifest").arg(limit);
}

}  // namespace file_text

std::variant<QByteArray, Problem> readWholeFile(const fs::path& path, qint64 limit)
{
    const auto problem = [&path](int error) {
        return Problem{displayName(path.native()), systemErrorText(error)};
    };
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return problem(errno);
    }
    QByteArray text;
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count < 0) {
            const int error = errno;
            ::close(fd);
            return problem(error);
        }
        if (count == 0) {
            break;
        }
        if (text.size() + count > limit) {
            ::close(fd);
            return Problem{displayName(path.native()), file_text::tooLarge(limit)};
        }
        text.append(buffer, static_cast<int>(count));
    }
    ::close(fd);
    return text;
}

}  // namespace publish
