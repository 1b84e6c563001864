#pragma once

#include "publish/diagnostics.h"
#include "publish/hashing.h"

#include <QString>

#include <filesystem>
#include <string>
#include <vector>

// The content-addressed store: each file's bytes under a name made of its
// digest, <store>/ab/abcdef... , so that an unchanged file keeps its URL from
// one release to the next and can be cached for ever.
namespace publish {

namespace objects_text {
QString changedWhileCopied();
QString damagedReplaced();
}  // namespace objects_text

// "ab/abcdef0123..." for the digest, relative to the store.
std::string objectName(const utils::Md5Digest& md5);

// True for the name of one of the store's folders: two lowercase hex digits.
bool isFanOutName(const std::string& name);

// True when name, in the store's folder fanOut, is where objectName() puts
// an object: fanOut is the first two of name's 32 lowercase hex digits.
bool isObjectName(const std::string& fanOut, const std::string& name);

struct StoreItem {
    std::filesystem::path source;
    FileDigest digest;
};

struct StoreResult {
    std::vector<Problem> errors;
    std::vector<Problem> notices;  // damaged objects that were replaced
    std::size_t written = 0;       // objects copied in
    std::size_t kept = 0;          // objects already there and intact
};

// Copies each distinct digest's file into the store (made if missing). An
// object already there is kept when its size and digest are right, and
// replaced otherwise. A copy whose bytes turn out different from the digest
// (the source changed meanwhile) is an error, and is not stored.
StoreResult storeObjects(const std::filesystem::path& store, const std::vector<StoreItem>& items,
                         int workers, const ProgressCallback& progress);

}  // namespace publish
