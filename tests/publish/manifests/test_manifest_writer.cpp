/*
 * Tests the manifest writer from URLs to finished text. fileUrl percent-encodes each name of a
 * path under a base URL, and baseUrlProblem with normalisedBaseUrl decides which base URLs are
 * accepted and how they are written. platformObject builds the client platform's JSON from folders
 * and files, and manifestText places it into an existing document and serialises the result. The
 * output is checked four ways: read back through the engine's readManifest, for stable bytes
 * whatever the input order, against an exact expected layout, and for leaving other keys
 * untouched.
 */
#include "bootstrapper/manifest.h"
#include "build_config.h"
#include "publish/manifests/manifest_writer.h"
#include "qt_printers.h"
#include "utils/text.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace fs = std::filesystem;
using namespace publish;

namespace {

// Ends in a slash, because the tests expect fileUrl to append the encoded path directly: kBase +
// "bin/java".
const QString kBase = QStringLiteral("https://cdn.vellquarn.test/rt/");

// Copies Qt's 16 MD5 bytes into a zero-initialised Md5Digest.
utils::Md5Digest md5Of(const std::string& text)
{
    const QByteArray hash =
        QCryptographicHash::hash(QByteArray::fromStdString(text), QCryptographicHash::Md5);
    utils::Md5Digest digest{};
    std::copy(hash.begin(), hash.end(), digest.begin());
    return digest;
}

// The digest is that of the path text itself, so every test file gets a distinct digest, and its
// URL is the one fileUrl gives under kBase.
ManifestFile file(const std::string& path, std::uint64_t size = 1)
{
    return {path, md5Of(path), size, fileUrl(kBase, path)};
}

TEST(FileUrl, EncodesEachNameAndKeepsTheSlashes)
{
    // '/' stays as a separator while everything else outside the unreserved set is encoded. Text
    // that already looks encoded is encoded again: "%20" becomes "%2520".
    const std::pair<std::string, std::string> cases[] = {
        {"bin/java", "bin/java"},
        {"lib/My File.txt", "lib/My%20File.txt"},
        {"100%/x", "100%25/x"},
        {"caf\xC3\xA9", "caf%C3%A9"},
        {"a?b#c", "a%3Fb%23c"},
        {"already%20encoded", "already%2520encoded"},
        {"plus+semi;colon:", "plus%2Bsemi%3Bcolon%3A"},
        {"unreserved-._~", "unreserved-._~"},
        {"back\\slash", "back%5Cslash"},
    };
    for (const auto& [path, encoded] : cases) {
        // The encoded path is appended to kBase unchanged, so the URL is kBase plus exactly the
        // expected text.
        EXPECT_EQ(fileUrl(kBase, path), kBase + QString::fromStdString(encoded)) << path;
        // What a server decodes is the name on disk.
        EXPECT_EQ(QUrl(fileUrl(kBase, path)).path(QUrl::FullyDecoded),
                  QStringLiteral("/rt/") + QString::fromStdString(path))
            << path;
    }
}

// Accepted URLs are normalised to end in one slash. A query, a fragment and a user part are all
// refused with baseUrlHasQuery. "%20" in the path is accepted, but a literal space is not.
TEST(BaseUrl, AcceptsAbsoluteHttpsOnlyAndNeverTheFallbackHost)
{
    struct Case {
        const char* url;
        std::optional<QString> problem;
        const char* normalised;
    };
    // The fallback host is matched regardless of case, a trailing dot or a port. Hosts that merely
    // contain it, such as "cdn-fallback.example.org" or "fallback.example", are accepted.
    const Case cases[] = {
        {"https://cdn.example/rt", std::nullopt, "https://cdn.example/rt/"},
        {"https://cdn.example/rt/", std::nullopt, "https://cdn.example/rt/"},
        {"https://cdn.example", std::nullopt, "https://cdn.example/"},
        {"https://cdn.example:8443/a%20b/", std::nullopt, "https://cdn.example:8443/a%20b/"},
        {"https://cdn.example/a b/", manifest_text::baseUrlInvalid(), nullptr},
        {"http://cdn.example/rt", manifest_text::baseUrlNotHttps(), nullptr},
        {"/rt/", manifest_text::baseUrlNotHttps(), nullptr},
        {"cdn.example/rt", manifest_text::baseUrlNotHttps(), nullptr},
        {"https:///rt", manifest_text::baseUrlNotHttps(), nullptr},
        {"https://cdn.example/rt?v=1", manifest_text::baseUrlHasQuery(), nullptr},
        {"https://cdn.example/rt#top", manifest_text::baseUrlHasQuery(), nullptr},
        {"https://user@cdn.example/rt", manifest_text::baseUrlHasQuery(), nullptr},
        {"https://cdn example/", manifest_text::baseUrlInvalid(), nullptr},
        // Clients rewrite the primary host to the fallback, never the other way.
        {"https://cdn-fallback.example/objects/", manifest_text::baseUrlNamesFallback(), nullptr},
        {"https://CDN-Fallback.Example./objects/", manifest_text::baseUrlNamesFallback(), nullptr},
        {"https://cdn-fallback.example:8443/rt/", manifest_text::baseUrlNamesFallback(), nullptr},
        {"https://cdn-fallback.example.org/rt/", std::nullopt,
         "https://cdn-fallback.example.org/rt/"},
        {"https://fallback.example/rt/", std::nullopt, "https://fallback.example/rt/"},
    };
    for (const Case& c : cases) {
        const QString url = QString::fromUtf8(c.url);
        EXPECT_EQ(baseUrlProblem(url, QStringLiteral("cdn-fallback.example")), c.problem) << c.url;
        // A normalised form is only defined for accepted URLs; a null entry marks a refused one.
        if (c.normalised != nullptr) {
            EXPECT_EQ(normalisedBaseUrl(url), QString::fromUtf8(c.normalised)) << c.url;
        }
    }
    // A fallback host set with its port: the host is refused on any port.
    EXPECT_EQ(baseUrlProblem(QStringLiteral("https://cdn-fallback.example/rt/"),
                             QStringLiteral("cdn-fallback.example:8443")),
              manifest_text::baseUrlNamesFallback());
}

struct Expected {
    std::string path;
    std::uint64_t size;
};

// The tree covers nested and empty folders, spaces, '%', "?#", non-ASCII names, a zero-byte file
// and one of 150000000 bytes. One file sits under folders that were never declared.
TEST(ManifestText, ReadsBackThroughTheEngineToExactlyTheTree)
{
    const std::vector<std::string> folders = {"bin",         "lib",         "lib/empty",
                                              "lib/My Dir",  "deep",        "deep/er",
                                              "deep/er/est", "caf\xC3\xA9", "100%"};
    const std::vector<ManifestFile> files = {
        file("bin/java", 12),
        file("lib/modules", 150000000),
        file("lib/My Dir/a b.txt", 0),
        file("caf\xC3\xA9/\xF0\x9F\x98\x80.txt", 7),
        file("100%/x?#", 3),
        file("top-level", 5),
        file("undeclared/folder/f", 9),  // its folders get keys all the same
    };
    // An empty existing document, so the text holds only the platform written.
    const QByteArray text = manifestText(QJsonObject(), platformObject(folders, files));

    const fs::path root = "/install/runtime";
    // The engine resolves every name under root, so each file is looked up as root / path.
    const auto read = readManifest(text, config::kPlatformKey, root);
    ASSERT_TRUE(std::holds_alternative<RuntimeManifest>(read))
        << utils::toUtf8(std::get<std::wstring>(read));
    const RuntimeManifest& manifest = std::get<RuntimeManifest>(read);

    // Equal counts, so the read has no files beyond the ones found below.
    ASSERT_EQ(manifest.files.size(), files.size());
    for (const ManifestFile& expected : files) {
        SCOPED_TRACE(expected.path);
        const auto found = manifest.files.find(root / expected.path);
        ASSERT_NE(found, manifest.files.end());
        EXPECT_EQ(found->second.md5, expected.md5);
        EXPECT_EQ(found->second.size, expected.size);
        // The stored URL is compared as a QUrl, so it must parse back to the one fileUrl produced.
        EXPECT_EQ(found->second.url, QUrl(expected.url));
    }
    DirectorySet directories;
    for (const std::string& folder : folders) {
        directories.insert(root / folder);
    }
    // The undeclared file's folders are expected as directories as well, since the writer gives
    // them keys.
    directories.insert(root / "undeclared");
    directories.insert(root / "undeclared/folder");
    EXPECT_EQ(manifest.directories, directories);
}

TEST(ManifestText, IsTheSameBytesWhateverTheOrderOfTheInput)
{
    std::vector<std::string> folders = {"b", "a", "a/z", "a/y"};
    std::vector<ManifestFile> files = {file("a/z/2"), file("a/1"), file("b/\xC3\xA9"),
                                       file("b/\xEF\xBC\xA1"), file("b/\xF0\x9F\x98\x80")};
    const QByteArray first = manifestText(QJsonObject(), platformObject(folders, files));
    // Both lists are reversed, so the writer must sort on its own to produce the same bytes.
    std::reverse(folders.begin(), folders.end());
    std::reverse(files.begin(), files.end());
    const QByteArray second = manifestText(QJsonObject(), platformObject(folders, files));
    EXPECT_EQ(first, second);
    // The text ends in a newline after the closing brace.
    EXPECT_TRUE(first.endsWith("}\n"));
    // Keys in the byte order of their UTF-8: U+FF21 before U+1F600, which
    // Qt's own UTF-16 order has the other way round.
    EXPECT_LT(first.indexOf("\xEF\xBC\xA1"), first.indexOf("\xF0\x9F\x98\x80"));
}

TEST(ManifestText, WritesTheLayoutAnOperatorReads)
{
    // "lib/empty" is nested under a "/lib" key even though "lib" itself is not among the folders.
    const QByteArray text =
        manifestText(QJsonObject(), platformObject({"bin", "lib/empty"}, {file("bin/java", 12)}));
    // Four spaces per level; folders are keys with a leading slash; a file is an inline [digest,
    // size, URL] array; an empty folder is {}.
    const QByteArray expected =
        "{\n"
        "    \"osx-x64\": {\n"
        "        \"/bin\": {\n"
        "            \"java\": [\"" +
        QByteArray::fromStdString(utils::toHex(md5Of("bin/java"))) +
        "\", 12, \"https://cdn.vellquarn.test/rt/bin/java\"]\n"
        "        },\n"
        "        \"/lib\": {\n"
        "            \"/empty\": {}\n"
        "        }\n"
        "    }\n"
        "}\n";
    EXPECT_EQ(text.toStdString(), expected.toStdString());
}

TEST(ManifestText, IntoReplacesOnlyOurPlatform)
{
    // The other values include text, numbers, booleans, null and nested arrays, and one top-level
    // key is not a platform at all. The client's key holds a stale entry that must be replaced.
    const QByteArray existingText = R"({
        "linux-x64": {"/bin": {"java": ["00112233445566778899aabbccddeeff", 5, "https://x/\u00e9"]},
                      "odd": [1.5, -2, true, null, {"k": []}, "tab\tquote\"\u0000"]},
        "osx-x64": {"stale": ["00112233445566778899aabbccddeeff", 1, "https://x/stale"]},
        "osx-arm64": {},
        "version": 3
    })";
    const QJsonObject existing = QJsonDocument::fromJson(existingText).object();
    // Guards against the raw text failing to parse, which would leave the loop below with nothing
    // to check.
    ASSERT_FALSE(existing.isEmpty());
    const QJsonObject platform = platformObject({"bin"}, {file("bin/java")});

    const QByteArray text = manifestText(existing, platform);
    QJsonParseError error{};
    const QJsonObject written = QJsonDocument::fromJson(text, &error).object();
    ASSERT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString();

    // No key is dropped or added.
    EXPECT_EQ(written.keys(), existing.keys());
    for (const QString& key : existing.keys()) {
        SCOPED_TRACE(key.toStdString());
        // Only the key equal to config::kPlatformKey takes the new platform; every other value
        // must come back unchanged.
        EXPECT_EQ(written.value(key), key == QLatin1String(config::kPlatformKey)
                                          ? QJsonValue(platform)
                                          : existing.value(key));
    }
}

}  // namespace
