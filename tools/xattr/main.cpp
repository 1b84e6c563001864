// A small stand-in for the macOS "xattr" tool, for the forms the bootstrapper
// uses: "xattr -c PATH..." clears the extended attributes of each path,
// "xattr -rc PATH..." also those of everything below a folder. Symbolic links
// are treated as themselves, never followed, except a named folder's own.
//
// Only the "user." namespace is cleared: it holds what macOS calls extended
// attributes (the quarantine mark among them). The other namespaces carry
// ACLs, security labels and file capabilities, which macOS keeps apart from
// extended attributes and its xattr never touches.

#include <sys/types.h>
#include <sys/xattr.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kClearedNamespace = "user.";

void complain(const fs::path& path, const std::string& what)
{
    std::cerr << "xattr: " << path.string() << ": " << what << '\n';
}

// The attribute names of path itself; empty where the file system has none.
bool listNames(const fs::path& path, std::vector<std::string>& names)
{
    names.clear();
    std::vector<char> buffer;
    for (;;) {
        const ssize_t size = llistxattr(path.c_str(), nullptr, 0);
        if (size < 0) {
            if (errno == ENOTSUP) {
                return true;
            }
            complain(path, std::strerror(errno));
            return false;
        }
        buffer.resize(static_cast<std::size_t>(size));
        const ssize_t filled = llistxattr(path.c_str(), buffer.data(), buffer.size());
        if (filled < 0 && errno == ERANGE) {
            continue;  // attributes were added in between
        }
        if (filled < 0) {
            complain(path, std::strerror(errno));
            return false;
        }
        buffer.resize(static_cast<std::size_t>(filled));
        break;
    }
    for (std::size_t start = 0; start < buffer.size();) {
        const std::string name(buffer.data() + start);
        start += name.size() + 1;
        names.push_back(name);
    }
    return true;
}

bool clear(const fs::path& path)
{
    std::vector<std::string> names;
    if (!listNames(path, names)) {
        return false;
    }
    bool ok = true;
    for (const std::string& name : names) {
        if (name.compare(0, kClearedNamespace.size(), kClearedNamespace) != 0) {
            continue;
        }
        if (lremovexattr(path.c_str(), name.c_str()) != 0 && errno != ENODATA) {
            complain(path, name + ": " + std::strerror(errno));
            ok = false;
        }
    }
    return ok;
}

bool clearTree(const fs::path& root)
{
    std::error_code error;
    // A named folder that is a link (a runtime folder moved to another disk)
    // is followed: the trailing separator makes the l-calls resolve it.
    // Links below it are not.
    const bool folder = fs::is_directory(root, error);
    const fs::path start = folder ? root / "" : root;
    bool ok = clear(start);
    if (!folder) {
        return ok;
    }
    fs::recursive_directory_iterator entries(start, error);
    const fs::recursive_directory_iterator end;
    while (!error && entries != end) {
        ok = clear(entries->path()) && ok;
        entries.increment(error);
    }
    if (error) {
        complain(root, error.message());
        ok = false;
    }
    return ok;
}

int usage()
{
    std::cerr << "usage: xattr -c PATH...\n"
                 "       xattr -rc PATH...\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        return usage();
    }
    const std::string_view option = argv[1];
    if (option != "-c" && option != "-rc") {
        return usage();
    }
    const bool recursive = option == "-rc";

    bool ok = true;
    for (int i = 2; i < argc; ++i) {
        const fs::path path = argv[i];
        std::error_code error;
        if (!fs::exists(fs::symlink_status(path, error))) {
            complain(path, "No such file or directory");
            ok = false;
            continue;
        }
        ok = (recursive ? clearTree(path) : clear(path)) && ok;
    }
    return ok ? 0 : 1;
}
