#pragma once

#include <QByteArray>
#include <QString>

#include <set>
#include <string>
#include <variant>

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
// file at all, gives the reason instead, since the objects it would keep
// could not be told.
std::variant<std::set<std::string>, QString> referencedObjects(const QByteArray& text);

}  // namespace publish
