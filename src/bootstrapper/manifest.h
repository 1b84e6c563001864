#pragma once

#include "bootstrapper/jvm_file.h"

#include <QByteArray>

#include <filesystem>
#include <string>
#include <variant>

struct RuntimeManifest {
    FileTable files;
    DirectorySet directories;  // without the runtime folder itself
};

// Reads the platform's entry of the manifest. Returns the tables, or the
// text to report when the manifest is unusable. Any thread.
std::variant<RuntimeManifest, std::wstring> readManifest(const QByteArray& text,
                                                         const char* platformKey,
                                                         const std::filesystem::path& root);

// True when the UTF-8 name, joined to a folder, can only name that folder or
// something below it: not absolute, no ".." element, no NUL (where the
// system would cut the path). Any thread.
bool isSafeRelativePath(const std::string& name);
