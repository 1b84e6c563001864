#pragma once

#include "publish/common/result.h"
#include "publish/manifests/manifest_reader.h"

#include <QString>

#include <set>
#include <string>

// Which objects of the store a manifest needs (prune). Pure functions; any
// thread.
namespace publish {

namespace references_text {
QString listsNoFile();
}  // namespace references_text

// The object names (objectName) of every file entry of every platform of
// the manifest, a second entry for a path too: its digest's, and its URL's
// when the URL ends in an object name. A manifest that lists no file at all
// is refused (the reason), since the objects it would keep could not be told.
Result<std::set<std::string>, QString> referencedObjects(const ManifestContents& manifest);

}  // namespace publish
