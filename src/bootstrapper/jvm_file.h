#pragma once

#include "utils/digest.h"

#include <QUrl>

#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <utility>

// One file of the runtime manifest.
struct JvmFile {
    JvmFile(utils::Md5Digest digest, std::uint64_t byteCount, QUrl location)
        : md5(digest), size(byteCount), url(std::move(location))
    {
    }

    utils::Md5Digest md5;
    std::uint64_t size;
    QUrl url;
};

// Absolute local path of every listed file, in path order.
using FileTable = std::map<std::filesystem::path, JvmFile>;
// Every folder the manifest declares, plus the runtime folder itself.
using DirectorySet = std::set<std::filesystem::path>;
