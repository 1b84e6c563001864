#include "publish/manifests/manifest_references.h"

#include "publish/store/objects.h"

#include <QStringList>
#include <QUrl>

namespace publish {

namespace references_text {

QString listsNoFile()
{
    return QStringLiteral("lists no file: every object would look unused");
}

}  // namespace references_text

Result<std::set<std::string>, QString> referencedObjects(const ManifestContents& manifest)
{
    if (manifest.entries.empty()) {
        return references_text::listsNoFile();
    }
    std::set<std::string> objects;
    for (const ListedEntry& entry : manifest.entries) {
        objects.insert(objectName(entry.md5));
        // Where the URL says, too: a manifest edited by hand may differ.
        const QStringList names =
            QUrl(entry.url, QUrl::TolerantMode).path().split(QLatin1Char('/'));
        if (names.size() >= 2) {
            const std::string fanOut = names.at(names.size() - 2).toStdString();
            const std::string name = names.back().toStdString();
            if (isObjectName(fanOut, name)) {
                objects.insert(fanOut + '/' + name);
            }
        }
    }
    return objects;
}

}  // namespace publish
