#include "publish/manifests/manifest_reader.h"

#include "bootstrapper/transfer_policy.h"
#include "build_config.h"
#include "publish/common/file_io.h"
#include "publish/manifests/manifest_writer.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QJsonValue>

#include <algorithm>
#include <cmath>
#include <deque>
#include <functional>
#include <optional>
#include <utility>
#include <variant>

namespace fs = std::filesystem;

namespace publish {

namespace reader_text {

QString notJson(const QString& error, qint64 offset)
{
    return QStringLiteral("not JSON: %1 at byte %2").arg(error).arg(offset);
}

QString tooLarge(qint64 limit)
{
    return QStringLiteral("larger than %1 bytes, more than a client takes").arg(limit);
}

QString noClientPlatform()
{
    return QStringLiteral("no \"%1\" platform").arg(QLatin1String(config::kPlatformKey));
}

QString notAPlatform(const QString& where)
{
    return QStringLiteral("%1: a platform that is not an object of folders and files").arg(where);
}

QString folderNotAnObject(const QString& where)
{
    return QStringLiteral("%1: a folder (a key starting with \"/\") that is not an object")
        .arg(where);
}

QString notAFileEntry(const QString& where)
{
    return QStringLiteral("%1: not a file entry [MD5, size, https URL]").arg(where);
}

QString badDigest(const QString& where)
{
    return QStringLiteral("%1: the MD5 is not 32 lowercase hex digits").arg(where);
}

QString badSize(const QString& where)
{
    return QStringLiteral("%1: the size is not a whole number of bytes").arg(where);
}

QString leadsOut(const QString& where)
{
    return QStringLiteral("%1: a name that leads out of the runtime folder").arg(where);
}

QString emptyName(const QString& where)
{
    return QStringLiteral("%1: an empty name").arg(where);
}

QString invalidUrl(const QString& where, const QString& url)
{
    return QStringLiteral("%1: the URL %2 is not an https URL with a host name").arg(where, url);
}

QString clientRefuses(const QString& clientText)
{
    return QStringLiteral("a client refuses it: %1").arg(clientText);
}

}  // namespace reader_text

namespace {

// A name or URL from the manifest on one line of reasonable length.
QString shown(const QString& text)
{
    constexpr int kLongest = 120;
    const QString line = displayName(text.toStdString());
    return line.size() > kLongest ? line.left(kLongest) + QStringLiteral("...") : line;
}

bool isLowerHex(const QString& text)
{
    return std::all_of(text.begin(), text.end(), [](QChar c) {
        return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) ||
               (c >= QLatin1Char('a') && c <= QLatin1Char('f'));
    });
}

// [md5, size, URL] as the writer writes it: the digest in lowercase hex, the
// size a whole JSON number, the URL one a client fetches.
// where: the entry's place, made only for a message.
Result<ListedEntry, QString> fileEntry(const QJsonValue& value,
                                       const std::function<QString()>& where)
{
    const QJsonArray entry = value.toArray();
    if (!value.isArray() || entry.size() != 3 || !entry.at(0).isString() ||
        !entry.at(2).isString()) {
        return reader_text::notAFileEntry(where());
    }
    const QString digest = entry.at(0).toString();
    if (digest.size() != 2 * static_cast<int>(sizeof(utils::Md5Digest)) || !isLowerHex(digest)) {
        return reader_text::badDigest(where());
    }
    // Whole numbers up to 2^53 are exact in a JSON reader's double.
    constexpr double kLargestExact = 9007199254740992.0;
    const double size = entry.at(1).toDouble(-1.0);
    if (!entry.at(1).isDouble() || !(size >= 0.0) || size > kLargestExact ||
        std::floor(size) != size) {
        return reader_text::badSize(where());
    }
    QString url = entry.at(2).toString();
    if (!isContentUrl(QUrl(url, QUrl::TolerantMode))) {
        return reader_text::invalidUrl(where(), shown(url));
    }
    return ListedEntry{utils::parseHex(digest.toStdString()), std::move(url)};
}

struct OpenFolder {
    QJsonObject object;
    QString where;
    QJsonObject::const_iterator next;
};

// Every member of the platform, depth first in key order as a client reads
// them; the first one wrong ends the walk. The open folders live on the heap,
// as in the engine's reader: nesting as deep as the JSON parser allows.
std::optional<QString> walkPlatform(const QJsonObject& platform, const QString& where,
                                    std::vector<ListedEntry>& entries)
{
    std::deque<OpenFolder> open;
    const auto enter = [&open](QJsonObject object, QString place) {
        OpenFolder& folder = open.emplace_back(OpenFolder{std::move(object), std::move(place), {}});
        folder.next = folder.object.constBegin();
    };
    enter(platform, where);
    while (!open.empty()) {
        OpenFolder& folder = open.back();
        if (folder.next == folder.object.constEnd()) {
            open.pop_back();
            continue;
        }
        const auto member = folder.next++;
        const bool isFolder = member.key().startsWith(QLatin1Char('/'));
        const QString name = isFolder ? member.key().mid(1) : member.key();
        const std::function<QString()> place = [&folder, &name]() -> QString {
            return folder.where + QLatin1Char('/') + shown(name);
        };
        if (name.isEmpty()) {
            return reader_text::emptyName(place());
        }
        if (!isSafeRelativePath(name.toStdString())) {
            return reader_text::leadsOut(place());
        }
        if (isFolder) {
            if (!member.value().isObject()) {
                return reader_text::folderNotAnObject(place());
            }
            enter(member.value().toObject(), place());
            continue;
        }
        Result<ListedEntry, QString> entry = fileEntry(member.value(), place);
        if (!entry) {
            return entry.problem();
        }
        entries.push_back(std::move(*entry));
    }
    return std::nullopt;
}

// The platform as the engine's reader takes it: the client's from the text
// itself, exactly as a client reads it; any other under the client's key in
// a text of its own, since the engine names platforms in Latin-1.
Result<RuntimeManifest, QString> clientRead(const QByteArray& text, const QJsonObject& document,
                                            const QString& platform)
{
    const QString client = QLatin1String(config::kPlatformKey);
    const QByteArray own = platform == client
                               ? text
                               : QJsonDocument(QJsonObject{{client, document.value(platform)}})
                                     .toJson(QJsonDocument::Compact);
    auto read = readManifest(own, config::kPlatformKey, fs::path());
    if (const auto* refused = std::get_if<std::wstring>(&read)) {
        return reader_text::clientRefuses(shown(platform) + QStringLiteral(": ") +
                                          QString::fromStdWString(*refused));
    }
    return std::move(std::get<RuntimeManifest>(read));
}

}  // namespace

Result<ManifestContents, QString> readManifestText(const QByteArray& text, ClientPlatform client)
{
    if (text.size() > kTransferLimits.manifestBytes) {
        return reader_text::tooLarge(kTransferLimits.manifestBytes);
    }
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(text, &error);
    if (error.error != QJsonParseError::NoError) {
        return reader_text::notJson(error.errorString(), error.offset);
    }
    if (!document.isObject()) {
        return manifest_text::notAnObject();
    }
    ManifestContents contents;
    contents.document = document.object();
    if (client == ClientPlatform::Required &&
        !contents.document.contains(QLatin1String(config::kPlatformKey))) {
        return reader_text::noClientPlatform();
    }
    for (auto it = contents.document.constBegin(); it != contents.document.constEnd(); ++it) {
        if (!it.value().isObject()) {
            return reader_text::notAPlatform(shown(it.key()));
        }
        if (auto wrong = walkPlatform(it.value().toObject(), shown(it.key()), contents.entries)) {
            return *wrong;
        }
    }
    for (auto it = contents.document.constBegin(); it != contents.document.constEnd(); ++it) {
        Result<RuntimeManifest, QString> read = clientRead(text, contents.document, it.key());
        if (!read) {
            return read.problem();
        }
        contents.platforms.emplace(it.key(), std::move(*read));
    }
    return contents;
}

Result<ManifestContents, ManifestRefusal> readManifestFile(const fs::path& path,
                                                           ClientPlatform client)
{
    const Result<QByteArray> text = readWholeFile(path);
    if (!text) {
        return ManifestRefusal{text.problem(), kExitUsageOrIo};
    }
    Result<ManifestContents, QString> read = readManifestText(*text, client);
    if (!read) {
        return ManifestRefusal{{displayName(path.native()), read.problem()}, kExitCheckFailed};
    }
    return std::move(*read);
}

std::vector<QString> otherPlatforms(const QByteArray& text)
{
    std::vector<QString> others;
    const QJsonObject document = QJsonDocument::fromJson(text).object();
    for (auto it = document.constBegin(); it != document.constEnd(); ++it) {
        if (it.key() != QLatin1String(config::kPlatformKey)) {
            others.push_back(it.key());
        }
    }
    return others;
}

}  // namespace publish
