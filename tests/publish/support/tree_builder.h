/*
 * Builds throwaway file trees for tests inside a QTemporaryDir, which is deleted with the builder.
 * base() is that temporary folder and root() is its "runtime" subfolder. Every maker takes a path
 * relative to root(), first creates the missing parent folders, and then makes one kind of entry:
 * a regular file with fixed permissions, a folder, a symbolic link, a pipe or a Unix socket. Other
 * helpers can place things beside root() under base(), for example an object store.
 */
#pragma once

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

// Builds runtime trees in a temporary folder, names given as raw bytes.
class TreeBuilder {
public:
    std::filesystem::path root() const { return base() / "runtime"; }
    std::filesystem::path base() const { return std::filesystem::path(dir.path().toStdString()); }

    std::filesystem::path at(const std::string& relative) const { return root() / relative; }

    void file(const std::string& relative, const std::string& content = "x",
              bool executable = false) const
    {
        const std::filesystem::path path = at(relative);
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary)
            .write(content.data(), static_cast<std::streamsize>(content.size()));
        // Sets the mode explicitly, 0755 or 0644, so the result does not depend on the process
        // umask that the stream applied when it created the file.
        std::filesystem::permissions(
            path, executable ? std::filesystem::perms(0755) : std::filesystem::perms(0644));
    }

    void folder(const std::string& relative) const
    {
        std::filesystem::create_directories(at(relative));
    }

    void link(const std::string& relative, const std::string& target) const
    {
        std::filesystem::create_directories(at(relative).parent_path());
        // The target is stored exactly as given, so a relative target resolves from the link's own
        // folder and need not exist.
        std::filesystem::create_symlink(target, at(relative));
    }

    void pipe(const std::string& relative) const
    {
        std::filesystem::create_directories(at(relative).parent_path());
        // A failed ASSERT here returns only from this method, but the test is still marked as
        // failed.
        ASSERT_EQ(::mkfifo(at(relative).c_str(), 0644), 0);
    }

    // A socket file stays after its descriptor is closed.
    void socket(const std::string& relative) const
    {
        std::filesystem::create_directories(at(relative).parent_path());
        const std::string path = at(relative).native();
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The path and its terminating zero must fit in sun_path, so the length must be strictly
        // less than the array size.
        ASSERT_LT(path.size(), sizeof address.sun_path);
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        ASSERT_GE(fd, 0);
        // bind is what creates the socket file. The descriptor is closed before the result is
        // checked, so it does not leak if the assertion returns early.
        const int bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
        ::close(fd);
        ASSERT_EQ(bound, 0);
    }

    // The smallest tree the lint accepts.
    void java() const { file("bin/java", "#!/bin/sh\n", true); }

private:
    QTemporaryDir dir;
};
