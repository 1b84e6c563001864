#include "bootstrapper/manifest.h"

#include "bootstrapper/transfer_policy.h"
#include "utils/digest.h"
#include "utils/path_text.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QUrl>

#include <cmath>
#include <cstdint>
#include <deque>
#include <limits>
#include <optional>
#include <utility>

namespace fs = std::filesystem;

namespace {

std::wstring noPlatformDataText(const QString& platformKey)
{
    return QString(QStringLiteral("No JDK data for ") + platformKey).toStdWString();
}

std::wstring digestErrorText()
{
    return L"Digest error";
}

// The manifest's own text, with any NUL made visible.
QString shown(QString text)
{
    text.replace(QChar(u'\0'), QStringLiteral("\\0"));
    return text;
}

std::wstring invalidPathText(const QString& memberName)
{
    return QString(QStringLiteral("Invalid path in manifest: ") + shown(memberName)).toStdWString();
}

std::wstring invalidUrlText(const QString& url)
{
    return QString(QStringLiteral("Invalid URL in manifest: ") + shown(url)).toStdWString();
}

// A JSON number becomes the nearest integer, a string of decimal digits is
// parsed, anything else gives 0. Out-of-range numbers are clamped rather than
// converted with undefined behaviour.
std::uint64_t toSize(const QJsonValue& value)
{
    if (value.isString()) {
        return value.toString().toULongLong();
    }
    if (!value.isDouble()) {
        return 0;
    }
    const double rounded = std::round(value.toDouble());
    if (!(rounded > 0.0)) {
        return 0;
    }
    constexpr double kLimit = 18446744073709551616.0;  // 2^64
    if (rounded >= kLimit) {
        return std::numeric_limits<std::uint64_t>::max();
    }
    return static_cast<std::uint64_t>(rounded);
}

// A folder whose members are being read, and the next member to read.
struct OpenFolder {
    QJsonObject object;
    fs::path path;
    QJsonObject::const_iterator next;
};

// Fills the tables from the platform's folder object: depth first, members
// in ascending name order, a subfolder read before the members after it.
// Returns the text to report for the first unusable member. The open
// folders live on the heap, not in recursive calls: a hostile nesting as
// deep as the JSON parser allows must fit a thread's stack of 512 KiB (a
// secondary thread's default on macOS).
std::optional<std::wstring> walkManifest(const QJsonObject& top, const fs::path& topPath,
                                         RuntimeManifest& manifest)
{
    // A deque keeps each folder object at its address while deeper ones are
    // opened, so its iterator stays valid.
    std::deque<OpenFolder> open;
    const auto enter = [&open](QJsonObject object, fs::path path) {
        OpenFolder& folder = open.emplace_back(OpenFolder{std::move(object), std::move(path), {}});
        folder.next = folder.object.constBegin();
    };
    enter(top, topPath);
    while (!open.empty()) {
        OpenFolder& folder = open.back();
        if (folder.next == folder.object.constEnd()) {
            open.pop_back();
            continue;
        }
        const auto member = folder.next++;
        const QString& name = member.key();
        if (name.startsWith(QLatin1Char('/'))) {
            const std::string relative = name.mid(1).toStdString();
            if (!isSafeRelativePath(relative)) {
                return invalidPathText(name);
            }
            fs::path subfolder = folder.path / utils::pathFromUtf8(relative);
            manifest.directories.insert(subfolder);
            enter(member.value().toObject(), std::move(subfolder));
            continue;
        }

        const std::string relative = name.toStdString();
        if (!isSafeRelativePath(relative)) {
            return invalidPathText(name);
        }
        const QJsonArray entry = member.value().toArray();
        const QByteArray digestText = entry.at(0).toString().toUtf8();
        if (digestText.size() != 32) {
            return digestErrorText();
        }
        const QString urlText = entry.at(2).toString();
        const QUrl url(urlText, QUrl::TolerantMode);
        // Qt would read file:, data: and the like itself: a manifest names
        // content hosts only.
        if (!isContentUrl(url)) {
            return invalidUrlText(urlText);
        }
        // The first entry for a path wins; the table drops later ones. The
        // walk meets most paths in the table's own order, so the end is the
        // place of most: a path comparison or two (each costly: folder by
        // folder) instead of a search through the table.
        manifest.files.emplace_hint(
            manifest.files.end(), folder.path / utils::pathFromUtf8(relative),
            JvmFile(utils::parseHex(digestText.toStdString()), toSize(entry.at(1)), url));
    }
    return std::nullopt;
}

}  // namespace

bool isSafeRelativePath(const std::string& name)
{
    if (name.find('\0') != std::string::npos) {
        return false;
    }
    const fs::path path(name);
    if (path.has_root_path()) {
        return false;
    }
    for (const fs::path& element : path) {
        if (element == "..") {
            return false;
        }
    }
    return true;
}

std::variant<RuntimeManifest, std::wstring> readManifest(const QByteArray& text,
                                                         const char* platformKey,
                                                         const fs::path& root)
{
    // Parse errors are not examined: anything but an object reads as empty.
    const QJsonObject platforms = QJsonDocument::fromJson(text).object();
    const QString key = QString::fromLatin1(platformKey);
    const auto platform = platforms.constFind(key);
    if (platform == platforms.constEnd()) {
        return noPlatformDataText(key);
    }

    RuntimeManifest manifest;
    if (auto error = walkManifest(platform.value().toObject(), root, manifest)) {
        return *error;
    }
    return manifest;
}
