#include "bootstrapper/foreign_files.h"

#include "bootstrapper/bootstrapper.h"

#include <algorithm>
#include <iterator>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::ptrdiff_t depth(const fs::path& path)
{
    return std::distance(path.begin(), path.end());
}

// A folder that holds a listed file is declared, whether or not the manifest
// has a key for it: removing it would fail (it is not empty) at every start
// after the first. The table is ordered component by component, so the
// entries below a folder come right after the folder's own path.
bool holdsListedFile(const FileTable& files, const fs::path& folder)
{
    const auto next = files.upper_bound(folder);
    if (next == files.end()) {
        return false;
    }
    const fs::path& candidate = next->first;
    return std::mismatch(folder.begin(), folder.end(), candidate.begin(), candidate.end()).first ==
           folder.end();
}

}  // namespace

std::optional<RemovalFailure> removeForeignEntries(const fs::path& root, const FileTable& files,
                                                   const DirectorySet& directories)
{
    std::vector<std::pair<std::ptrdiff_t, fs::path>> foreignFolders;  // with their depth

    // Default options: symbolic links to folders are listed, never entered,
    // so the walk cannot leave the root.
    std::error_code walkError;
    fs::recursive_directory_iterator entry(root, walkError);
    fs::path lastVisited = root;
    for (const fs::recursive_directory_iterator end; entry != end; entry.increment(walkError)) {
        const fs::path& path = entry->path();
        lastVisited = path;

        // The manifest describes plain files and folders only. A link kept
        // under a listed name would let the download write through it, out
        // of the root, so it is foreign whatever its name.
        std::error_code error;
        const bool isLink = entry->is_symlink(error);
        if (error) {
            return RemovalFailure{error, path};
        }

        // Follows links: a link to a file counts as a file, to a folder as a
        // folder. A broken link (or an entry gone meanwhile) is left alone.
        const fs::file_status status = fs::status(path, error);
        if (error && status.type() != fs::file_type::not_found) {
            return RemovalFailure{error, path};
        }

        if (fs::is_regular_file(status)) {
            if (!isLink && files.count(path) != 0) {
                continue;
            }
            // Removes a link itself, never its target.
            fs::remove(path, error);
            if (error) {
                return RemovalFailure{error, path};
            }
        } else if (fs::is_directory(status)) {
            if (isLink || (directories.count(path) == 0 && !holdsListedFile(files, path))) {
                foreignFolders.emplace_back(depth(path), path);
            }
        } else if (files.count(path) != 0) {
            // A broken link or a special file (a pipe would block the digest
            // check for ever) under a listed name: make room for the real file.
            fs::remove(path, error);
            if (error) {
                return RemovalFailure{error, path};
            }
        }
    }
    // A failed step ends the walk: the iterator becomes the end iterator.
    if (walkError) {
        return RemovalFailure{walkError, lastVisited};
    }

    // Deepest first, so each folder has lost its foreign subfolders by its turn.
    std::sort(foreignFolders.begin(), foreignFolders.end(),
              [](const auto& a, const auto& b) { return a.first > b.first; });
    for (const auto& [folderDepth, folder] : foreignFolders) {
        // Deletes only an empty folder; a link to a folder goes as a link.
        std::error_code error;
        fs::remove(folder, error);
        if (error) {
            return RemovalFailure{error, folder};
        }
    }
    return std::nullopt;
}

void Bootstrapper::deleteForeignFiles(const fs::path& root, const FileTable& files,
                                      const DirectorySet& directories)
{
    if (const auto failure = removeForeignEntries(root, files, directories)) {
        report(failure->error);
    }
}
