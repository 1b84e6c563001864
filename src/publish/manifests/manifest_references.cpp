#include "publish/manifests/manifest_references.h"

#include "publish/manifests/manifest_writer.h"
#include "publish/store/objects.h"
#include "utils/digest.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QStringList>
#include <QUrl>

#include <optional>

namespace publish {

namespace references_text {

QString notJson(const QString& error, qint64 offset)
{
    return QStringLiteral("not a manifest: %1 at byte %2").arg(error).arg(offset);
}

QString notAnEntry(const QString& where)
{
    return QStringLiteral("not a manifest: %1 is neither a folder nor a file entry with an MD5")
        .arg(where);
}

QString listsNoFile()
{
    return QStringLiteral("lists no file: every object would look unused");
}

}  // namespace references_text

namespace {

// The object of a digest given as text, when it is one.
std::optional<std::string> objectOf(const std::string& hex)
{
    if (!isObjectName(hex.substr(0, 2), hex)) {
        return std::nullopt;
    }
    return objectName(utils::parseHex(hex));
}

// Walks one folder object; stops at the first member that is neither, and
// gives its place.
Result<void, QString> walk(const QJsonObject& folder, const QString& where,
                           std::set<std::string>& objects, std::size_t& files)
{
    for (auto it = folder.begin(); it != folder.end(); ++it) {
        const bool folderKey = it.key().startsWith(QLatin1Char('/'));
        const QString path = where + (folderKey ? QString() : QStringLiteral("/")) + it.key();
        if (folderKey) {
            if (!it.value().isObject()) {
                return path;
            }
            if (Result<void, QString> walked = walk(it.value().toObject(), path, objects, files);
                !walked) {
                return walked;
            }
            continue;
        }
        const QJsonArray entry = it.value().toArray();
        const auto digest = objectOf(entry.at(0).toString().toStdString());
        if (!it.value().isArray() || !digest) {
            return path;
        }
        ++files;
        objects.insert(*digest);
        // Where the URL says, too: a manifest edited by hand may differ.
        const QStringList names = QUrl(entry.at(2).toString()).path().split(QLatin1Char('/'));
        if (names.size() >= 2) {
            const std::string fanOut = names.at(names.size() - 2).toStdString();
            const std::string name = names.back().toStdString();
            if (isObjectName(fanOut, name)) {
                objects.insert(*objectOf(name));
            }
        }
    }
    return {};
}

}  // namespace

Result<std::set<std::string>> referencedObjects(const QByteArray& text, const QString& name)
{
    const auto refused = [&name](const QString& reason) -> Result<std::set<std::string>> {
        return Problem{name, reason};
    };
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(text, &error);
    if (error.error != QJsonParseError::NoError) {
        return refused(references_text::notJson(error.errorString(), error.offset));
    }
    if (!document.isObject()) {
        return refused(manifest_text::notAnObject());
    }
    std::set<std::string> objects;
    std::size_t files = 0;
    const QJsonObject platforms = document.object();
    for (auto it = platforms.begin(); it != platforms.end(); ++it) {
        if (!it.value().isObject()) {
            return refused(references_text::notAnEntry(it.key()));
        }
        if (const Result<void, QString> walked =
                walk(it.value().toObject(), it.key(), objects, files);
            !walked) {
            return refused(references_text::notAnEntry(walked.problem()));
        }
    }
    if (files == 0) {
        return refused(references_text::listsNoFile());
    }
    return objects;
}

}  // namespace publish
