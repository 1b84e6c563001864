#pragma once

#include "publish/common/diagnostics.h"
#include "publish/common/file_io.h"
#include "publish/common/result.h"
#include "publish/store/hashing.h"

#include <QString>

#include <filesystem>
#include <string>
#include <vector>

// The object store (publish/store): the digests of a tree's files, each
// file stored once under its digest, and the pruning of objects no manifest
// lists.
//
// The content-addressed store: each file's bytes under a name made of its
// digest, <store>/ab/abcdef... , so that an unchanged file keeps its URL from
// one release to the next and can be cached for ever. Anyone who can write
// to the store may have put anything there: every step is taken inside
// folders opened without following a link in their place, so nothing
// outside the store is read as an object or written.
namespace publish {

namespace objects_text {
QString changedWhileCopied();
QString damagedReplaced();
QString storeIsLink();
QString folderLinkReplaced();
QString objectLinkReplaced();
}  // namespace objects_text

// The store's own folder (the path may end in '/' or '/.'), opened without
// following a link in its place: a link there is refused, since what it
// leads to is not the store the operator named.
Result<FileDescriptor> openStore(const std::filesystem::path& store);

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
    // A full disk is one problem, naming the store: the copies stop there.
    std::vector<Problem> errors;
    std::vector<Problem> notices;  // damaged objects and links that were replaced
    std::size_t written = 0;       // objects copied in
    std::size_t kept = 0;          // objects already there and intact
};

// Copies each distinct digest's file into the store (made if missing). An
// object already there is kept when it is a regular file of the right size
// and digest, and replaced otherwise; a link in place of a folder of the
// store or of an object is replaced, never followed. A copy whose bytes turn
// out different from the digest (the source changed meanwhile) is an error,
// and is not stored.
StoreResult storeObjects(const std::filesystem::path& store, const std::vector<StoreItem>& items,
                         int workers, const ProgressCallback& progress);

}  // namespace publish
