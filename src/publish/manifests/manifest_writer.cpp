#include "publish/manifests/manifest_writer.h"

#include "bootstrapper/transfer_policy.h"
#include "build_config.h"
#include "publish/common/relative_path.h"
#include "publish/common/utf8.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <QStringList>
#include <QUrl>

#include <algorithm>
#include <map>

namespace publish {

namespace manifest_text {

QString baseUrlInvalid()
{
    return QStringLiteral("not a valid URL");
}

QString baseUrlNotHttps()
{
    return QStringLiteral("not an https URL with a host name");
}

QString baseUrlHasQuery()
{
    return QStringLiteral("a base URL takes no query, fragment or user name");
}

QString baseUrlNamesFallback()
{
    return QStringLiteral(
        "names the fallback host; name the primary host: clients rewrite it to the fallback, "
        "never the other way");
}

QString notAnObject()
{
    return QStringLiteral("not a manifest: the text is not a JSON object");
}

QString wouldDropPlatforms(const QStringList& platforms, const QString& output)
{
    return QStringLiteral(
               "holds other platforms than %1 (%2): give --into %3 to keep them, or "
               "--replace-platforms to drop them; nothing written")
        .arg(QLatin1String(config::kPlatformKey), platforms.join(QStringLiteral(", ")), output);
}

QString replaceWithInto()
{
    return QStringLiteral(
        "--replace-platforms and --into exclude each other: the platforms kept "
        "are those of --into");
}

QString written(const QString& path, std::size_t files, std::size_t folders, std::uint64_t bytes)
{
    return QStringLiteral("%1: %2 files in %3 folders, %4 bytes")
        .arg(path)
        .arg(files)
        .arg(folders)
        .arg(bytes);
}

}  // namespace manifest_text

namespace {

// Qt writes scalars (strings with their escapes, numbers) as the engine's
// reader expects them; only the layout is ours.
QByteArray scalarText(const QJsonValue& value)
{
    const QByteArray wrapped = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    return wrapped.mid(1, wrapped.size() - 2);
}

bool isScalar(const QJsonValue& value)
{
    return !value.isArray() && !value.isObject();
}

QByteArray indent(int depth)
{
    return QByteArray(4 * depth, ' ');
}

// A host name as DNS compares it: ASCII form, any letter case, with or
// without the final dot.
QByteArray hostKey(const QString& host)
{
    QByteArray key = QUrl::toAce(host).toLower();
    if (key.endsWith('.')) {
        key.chop(1);
    }
    return key;
}

}  // namespace

std::optional<QString> baseUrlProblem(const QString& baseUrl, const QString& fallbackHost)
{
    const QUrl url(baseUrl, QUrl::StrictMode);
    if (!url.isValid()) {
        return manifest_text::baseUrlInvalid();
    }
    if (!isContentUrl(url)) {
        return manifest_text::baseUrlNotHttps();
    }
    if (url.hasQuery() || url.hasFragment() || !url.userInfo().isEmpty()) {
        return manifest_text::baseUrlHasQuery();
    }
    if (hostKey(url.host()) == hostKey(fallbackHost.section(QLatin1Char(':'), 0, 0))) {
        return manifest_text::baseUrlNamesFallback();
    }
    return std::nullopt;
}

QString normalisedBaseUrl(const QString& baseUrl)
{
    QString text = QUrl(baseUrl, QUrl::StrictMode).toString(QUrl::FullyEncoded);
    if (!text.endsWith(QLatin1Char('/'))) {
        text += QLatin1Char('/');
    }
    return text;
}

QString fileUrl(const QString& normalisedBase, const std::string& relativePath)
{
    QByteArray encoded;
    std::size_t start = 0;
    for (;;) {
        const std::size_t slash = relativePath.find('/', start);
        const std::string name = relativePath.substr(start, slash - start);
        encoded += QByteArray::fromStdString(name).toPercentEncoding();
        if (slash == std::string::npos) {
            break;
        }
        encoded += '/';
        start = slash + 1;
    }
    return normalisedBase + QString::fromLatin1(encoded);
}

QJsonObject platformObject(const std::vector<std::string>& folders,
                           const std::vector<ManifestFile>& files)
{
    // Filled deepest first, so that each folder is complete before it is
    // copied into its parent (QJsonObject members are values, not references).
    std::map<std::string, QJsonObject> objects;
    objects[std::string()];
    const auto declare = [&objects](std::string path) {
        while (!path.empty() && objects.emplace(path, QJsonObject()).second) {
            path = parentOf(path);
        }
    };
    for (const std::string& folder : folders) {
        declare(folder);
    }
    for (const ManifestFile& file : files) {
        declare(parentOf(file.path));
        objects[parentOf(file.path)].insert(
            fromUtf8(nameOf(file.path)), QJsonArray{QString::fromStdString(utils::toHex(file.md5)),
                                                    static_cast<qint64>(file.size), file.url});
    }

    std::vector<std::string> paths;
    for (const auto& entry : objects) {
        paths.push_back(entry.first);
    }
    std::sort(paths.begin(), paths.end(), [](const std::string& a, const std::string& b) {
        const auto depth = [](const std::string& path) {
            return path.empty() ? 0 : std::count(path.begin(), path.end(), '/') + 1;
        };
        return depth(a) > depth(b);
    });
    for (const std::string& path : paths) {
        if (!path.empty()) {
            objects[parentOf(path)].insert(QLatin1Char('/') + fromUtf8(nameOf(path)),
                                           objects[path]);
        }
    }
    return objects[std::string()];
}

QByteArray formatJson(const QJsonValue& value, int depth)
{
    if (value.isObject()) {
        const QJsonObject object = value.toObject();
        if (object.isEmpty()) {
            return "{}";
        }
        // Byte order of the UTF-8 keys, not Qt's UTF-16 order, so that any
        // tool sorting the text the usual way agrees.
        std::vector<std::pair<QByteArray, QJsonValue>> members;
        for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
            members.emplace_back(it.key().toUtf8(), it.value());
        }
        std::sort(members.begin(), members.end(),
                  [](const auto& a, const auto& b) { return a.first < b.first; });
        QByteArray text = "{\n";
        for (std::size_t i = 0; i < members.size(); ++i) {
            text += indent(depth + 1) + scalarText(QString::fromUtf8(members[i].first)) + ": " +
                    formatJson(members[i].second, depth + 1);
            text += i + 1 < members.size() ? ",\n" : "\n";
        }
        return text + indent(depth) + '}';
    }
    if (value.isArray()) {
        const QJsonArray array = value.toArray();
        if (array.isEmpty()) {
            return "[]";
        }
        // An array of scalars, like a file's entry, stays on one line.
        const bool flat = std::all_of(array.begin(), array.end(),
                                      [](const QJsonValue& element) { return isScalar(element); });
        QByteArray text = flat ? "[" : "[\n";
        for (int i = 0; i < array.size(); ++i) {
            if (flat) {
                text += (i > 0 ? ", " : "") + scalarText(array.at(i));
            } else {
                text += indent(depth + 1) + formatJson(array.at(i), depth + 1) +
                        (i + 1 < array.size() ? ",\n" : "\n");
            }
        }
        return text + (flat ? QByteArray("]") : QByteArray(indent(depth) + ']'));
    }
    return scalarText(value);
}

QByteArray manifestText(const QJsonObject& existing, const QJsonObject& platform)
{
    QJsonObject document = existing;
    document.insert(QLatin1String(config::kPlatformKey), platform);
    return formatJson(document) + '\n';
}

}  // namespace publish
