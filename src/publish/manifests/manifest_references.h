#pragma once

#include "publish/common/result.h"

#include <QByteArray>
#include <QString>

#include <set>
#include <string>

// Which objects of the store a manifest needs (prune). Pure functions; any
// thread.
namespace publish {

namespace references_text {
QString notJson(const QString& error, qint64 offset);
QString notAnEntry(const QString& where);
QString listsNoFile();
}  // namespace references_text

// The object names (objectName) of every file entry of every platform of
// the manifest: its digest's, and its URL's when the URL ends in an object
// name. Read strictly: a text that is not a manifest throughout, or lists no
// file at all, is refused, since the objects it would keep
// could not be told; the problem names the manifest by name.
Result<std::set<std::string>> referencedObjects(const QByteArray& text, const QString& name);

}  // namespace publish
