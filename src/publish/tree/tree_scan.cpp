#include "publish/tree/tree_scan.h"

#include "publish/common/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace fs = std::filesystem;

namespace publish {

namespace {

QString errorReason(const std::error_code& error)
{
    return systemErrorText(error.value());
}

Problem ioProblem(const fs::path& path, const std::error_code& error)
{
    return {displayName(path.native()), errorReason(error)};
}

// True when inner is folder or lies below it; both canonical.
bool isWithin(const fs::path& inner, const fs::path& folder)
{
    auto i = inner.begin();
    for (auto f = folder.begin(); f != folder.end(); ++f, ++i) {
        if (i == inner.end() || *i != *f) {
            return false;
        }
    }
    return true;
}

EntryKind specialKind(fs::file_type type)
{
    switch (type) {
        case fs::file_type::fifo:
            return EntryKind::Pipe;
        case fs::file_type::socket:
            return EntryKind::Socket;
        case fs::file_type::block:
        case fs::file_type::character:
            return EntryKind::Device;
        default:
            return EntryKind::OtherSpecial;
    }
}

// The first size bytes of the file (fewer when shorter).
Result<QByteArray> readHead(const fs::path& path, int size)
{
    const auto failed = [&path](int error) -> Result<QByteArray> {
        return Problem{displayName(path.native()), systemErrorText(error)};
    };
    // Non-blocking: a pipe put there since the walk must not hang the run.
    const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!file.isOpen()) {
        return failed(errno);
    }
    struct stat info {};
    if (::fstat(file.get(), &info) != 0) {
        return failed(errno);
    }
    if (!S_ISREG(info.st_mode)) {
        return failed(EINVAL);
    }
    QByteArray head(size, '\0');
    int filled = 0;
    while (filled < size) {
        const ssize_t count =
            readRetrying(file.get(), head.data() + filled, static_cast<std::size_t>(size - filled));
        if (count < 0) {
            return failed(errno);
        }
        if (count == 0) {
            break;
        }
        filled += static_cast<int>(count);
    }
    head.truncate(filled);
    return head;
}

class Walk {
public:
    Walk(TreeScan& into, bool follow) : scan(into), followLinks(follow) {}

    // folder: where the walk reads; canonical: where that really is.
    void folder(const fs::path& folder, const std::string& relative, const fs::path& canonical)
    {
        chain.push_back(canonical);
        std::error_code error;
        fs::directory_iterator it(folder, error);
        if (error) {
            scan.errors.push_back(ioProblem(folder, error));
        }
        for (; !error && it != fs::directory_iterator(); it.increment(error)) {
            entry(it->path(),
                  relative.empty() ? it->path().filename().native()
                                   : relative + '/' + it->path().filename().native(),
                  canonical / it->path().filename());
        }
        if (error && it != fs::directory_iterator()) {
            scan.errors.push_back(ioProblem(folder, error));
        }
        chain.pop_back();
    }

private:
    void entry(const fs::path& path, const std::string& relative, const fs::path& canonical)
    {
        std::error_code error;
        const fs::file_status status = fs::symlink_status(path, error);
        if (error) {
            scan.errors.push_back(ioProblem(path, error));
            return;
        }
        if (fs::is_symlink(status)) {
            link(path, relative);
            return;
        }
        plain(path, relative, status, canonical);
    }

    // Where a link leads is looked at even when links are not followed, so
    // that the lint says what --follow-links would do with it.
    void link(const fs::path& path, const std::string& relative)
    {
        std::error_code error;
        const fs::path target = fs::canonical(path, error);
        if (error) {
            // Nothing there, or a chain of links that never ends.
            scan.entries.push_back({relative, EntryKind::LinkBroken});
            return;
        }
        if (!isWithin(target, scan.root)) {
            scan.entries.push_back({relative, EntryKind::LinkOutside});
            return;
        }
        const fs::file_status status = fs::status(target, error);
        if (error) {
            scan.errors.push_back(ioProblem(path, error));
            return;
        }
        if (fs::is_directory(status)) {
            // A folder that holds the link, or is being walked through another
            // link, would be walked for ever.
            for (const fs::path& walked : chain) {
                if (isWithin(walked, target)) {
                    scan.entries.push_back({relative, EntryKind::LinkLoop});
                    return;
                }
            }
        }
        if (!followLinks) {
            scan.entries.push_back({relative, EntryKind::Link});
            return;
        }
        plain(path, relative, status, target);
    }

    void plain(const fs::path& path, const std::string& relative, const fs::file_status& status,
               const fs::path& canonical)
    {
        if (fs::is_directory(status)) {
            scan.entries.push_back({relative, EntryKind::Folder});
            folder(path, relative, canonical);
            return;
        }
        if (!fs::is_regular_file(status)) {
            scan.entries.push_back({relative, specialKind(status.type())});
            return;
        }
        std::error_code error;
        const std::uintmax_t size = fs::file_size(path, error);
        if (error) {
            scan.errors.push_back(ioProblem(path, error));
            return;
        }
        TreeEntry file{relative, EntryKind::File};
        file.executable = (status.permissions() & fs::perms::owner_exec) != fs::perms::none;
        file.size = size;
        scan.entries.push_back(std::move(file));
    }

    TreeScan& scan;
    const bool followLinks;
    std::vector<fs::path> chain;  // canonical folders from the root to the current one
};

}  // namespace

TreeScan scanTree(const fs::path& root, bool followLinks)
{
    TreeScan scan;
    std::error_code error;
    scan.root = fs::canonical(root, error);
    if (error) {
        scan.errors.push_back(ioProblem(root, error));
        return scan;
    }
    if (!fs::is_directory(scan.root, error)) {
        scan.errors.push_back(ioProblem(root, std::make_error_code(std::errc::not_a_directory)));
        return scan;
    }
    Walk(scan, followLinks).folder(scan.root, std::string(), scan.root);
    return scan;
}

fs::path entryPath(const TreeScan& scan, const std::string& relative)
{
    return scan.root / relative;
}

HeadsRead readHeads(const TreeScan& scan, const std::vector<std::string>& paths, int size)
{
    HeadsRead read;
    for (const TreeEntry& entry : scan.entries) {
        if (entry.kind == EntryKind::File &&
            std::find(paths.begin(), paths.end(), entry.path) != paths.end()) {
            Result<QByteArray> head = readHead(entryPath(scan, entry.path), size);
            if (head) {
                read.heads.emplace(entry.path, std::move(*head));
            } else {
                read.errors.push_back(head.problem());
            }
        }
    }
    return read;
}

}  // namespace publish
