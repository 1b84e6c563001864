#include "bootstrapper/manifest.h"
#include "utils/stack_thread.h"
#include "utils/text.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QUrl>

#include "case_name.h"
#include "stack_kept.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <variant>
#include <vector>

namespace fs = std::filesystem;

namespace {

const fs::path kRoot = "/Users/ann/vq/runtime";

// Digests of the cases: lowercase hex, 32 characters.
const std::string kA = "00112233445566778899aabbccddeeff";
const std::string kB = "d41d8cd98f00b204e9800998ecf8427e";

struct File {
    std::string digest;
    std::uint64_t size;
    std::string url;
};

struct ManifestCase {
    const char* name;
    QByteArray json;
    std::map<std::string, File> files;  // relative to the root
    std::set<std::string> directories;  // relative to the root
    std::wstring error;                 // empty: the tables above are expected
};

std::string entry(const std::string& digest, const std::string& size = "1",
                  const std::string& url = "\"https://cdn.test/f\"")
{
    return "[\"" + digest + "\", " + size + ", " + url + "]";
}

QByteArray platform(const std::string& body)
{
    return QByteArray::fromStdString("{\"osx-x64\": {" + body + "}}");
}

std::vector<ManifestCase> manifestCases()
{
    const File fileA{kA, 1, "https://cdn.test/f"};
    const std::wstring noData = L"No JDK data for osx-x64";
    const std::wstring digestError = L"Digest error";
    const auto invalidUrl = [](const std::wstring& url) {
        return L"Invalid URL in manifest: " + url;
    };
    return {
        {"empty text", "", {}, {}, noData},
        {"not JSON", "{\"osx-x64\": {", {}, {}, noData},
        {"top level is an array", "[{\"osx-x64\": {}}]", {}, {}, noData},
        {"other platforms only", "{\"linux-x64\": {}, \"osx-arm64\": {}}", {}, {}, noData},
        {"empty platform", platform(""), {}, {}, {}},
        {"platform is not an object", "{\"osx-x64\": 7}", {}, {}, {}},
        {"folder with a file",
         platform("\"/bin\": {\"java\": " + entry(kA, "12", "\"https://cdn.test/bin/java\"") + "}"),
         {{"bin/java", {kA, 12, "https://cdn.test/bin/java"}}},
         {"bin"},
         {}},
        {"nested folders, empty folder",
         platform("\"/a\": {\"/b\": {\"f\": " + entry(kA) + "}, \"/empty\": {}}"),
         {{"a/b/f", fileA}},
         {"a", "a/b", "a/empty"},
         {}},
        {"folder only implied by a separator is not declared",
         platform("\"lib/jspawnhelper\": " + entry(kA)),
         {{"lib/jspawnhelper", fileA}},
         {},
         {}},
        {"entry under the folder key wins over the same path at the top",
         platform("\"bin/java\": " + entry(kA, "1") + ", \"/bin\": {\"java\": " + entry(kB, "2") +
                  "}"),
         {{"bin/java", {kB, 2, "https://cdn.test/f"}}},
         {"bin"},
         {}},
        {"size variants",
         platform("\"null\": " + entry(kA, "null") + ", \"text\": " + entry(kA, "\"123\"") +
                  ", \"fraction\": " + entry(kA, "12.6") + ", \"negative\": " + entry(kA, "-5") +
                  ", \"bool\": " + entry(kA, "true") + ", \"huge\": " + entry(kA, "1e30")),
         {{"null", {kA, 0, "https://cdn.test/f"}},
          {"text", {kA, 123, "https://cdn.test/f"}},
          {"fraction", {kA, 13, "https://cdn.test/f"}},
          {"negative", {kA, 0, "https://cdn.test/f"}},
          {"bool", {kA, 0, "https://cdn.test/f"}},
          {"huge", {kA, UINT64_MAX, "https://cdn.test/f"}}},
         {},
         {}},
        // Only an https URL with a host names a content host: Qt would read
        // file: and data: itself, and send http: in the clear.
        {"URL missing", platform("\"b\": [\"" + kA + "\", 1]"), {}, {}, invalidUrl(L"")},
        {"URL not text", platform("\"a\": " + entry(kA, "1", "5")), {}, {}, invalidUrl(L"")},
        {"file URL",
         platform("\"a\": " + entry(kA, "1", "\"file:///etc/hostname\"")),
         {},
         {},
         invalidUrl(L"file:///etc/hostname")},
        {"data URL",
         platform("\"a\": " + entry(kA, "1", "\"data:,java\"")),
         {},
         {},
         invalidUrl(L"data:,java")},
        {"ftp URL",
         platform("\"a\": " + entry(kA, "1", "\"ftp://cdn.test/f\"")),
         {},
         {},
         invalidUrl(L"ftp://cdn.test/f")},
        {"qrc URL",
         platform("\"a\": " + entry(kA, "1", "\"qrc:/fonts/x\"")),
         {},
         {},
         invalidUrl(L"qrc:/fonts/x")},
        {"http URL",
         platform("\"a\": " + entry(kA, "1", "\"http://cdn.test/f\"")),
         {},
         {},
         invalidUrl(L"http://cdn.test/f")},
        {"https URL without a host",
         platform("\"a\": " + entry(kA, "1", "\"https:///f\"")),
         {},
         {},
         invalidUrl(L"https:///f")},
        {"relative URL",
         platform("\"a\": " + entry(kA, "1", "\"/files/a\"")),
         {},
         {},
         invalidUrl(L"/files/a")},
        {"refused URL deep down",
         platform("\"/bin\": {\"java\": " + entry(kA, "1", "\"file:///dev/tty\"") + "}"),
         {},
         {},
         invalidUrl(L"file:///dev/tty")},
        {"scheme in capitals, port and query",
         platform("\"a\": " + entry(kA, "1", "\"HTTPS://cdn.test:8443/f?v=2\"")),
         {{"a", {kA, 1, "https://cdn.test:8443/f?v=2"}}},
         {},
         {}},
        {"names outside ASCII",
         platform("\"/données\": {\"é.txt\": " + entry(kA) + "}"),
         {{"données/é.txt", fileA}},
         {"données"},
         {}},
        {"harmless dots",
         platform("\"...\": " + entry(kA) + ", \"/.hidden\": {\"a..b\": " + entry(kA) +
                  "}, \"/./x\": {}"),
         {{"...", fileA}, {".hidden/a..b", fileA}},
         {".hidden", "./x"},
         {}},
        {"digest of 31 characters", platform("\"f\": " + entry(kA.substr(1))), {}, {}, digestError},
        {"digest of 33 characters", platform("\"f\": " + entry(kA + "0")), {}, {}, digestError},
        {"digest is a number",
         platform("\"f\": [5, 1, \"https://cdn.test/f\"]"),
         {},
         {},
         digestError},
        {"entry is not an array", platform("\"f\": {}"), {}, {}, digestError},
        {"entry is an empty array", platform("\"f\": []"), {}, {}, digestError},
        {"digest error deep down",
         platform("\"/bin\": {\"java\": " + entry("x") + "}"),
         {},
         {},
         digestError},
        {"the walk ends at the first faulty entry",
         platform("\"a\": " + entry("x") + ", \"b/../../x\": " + entry(kA)),
         {},
         {},
         digestError},
        {"parent element in a file name",
         platform("\"../evil\": " + entry(kA)),
         {},
         {},
         L"Invalid path in manifest: ../evil"},
        {"parent element inside a name",
         platform("\"bin/../../evil\": " + entry(kA)),
         {},
         {},
         L"Invalid path in manifest: bin/../../evil"},
        {"parent folder key",
         platform("\"/..\": {\"evil\": " + entry(kA) + "}"),
         {},
         {},
         L"Invalid path in manifest: /.."},
        {"folder key joins to an absolute path",
         platform("\"//etc\": {\"passwd\": " + entry(kA) + "}"),
         {},
         {},
         L"Invalid path in manifest: //etc"},
        {"unsafe name deep down",
         platform("\"/bin\": {\"/lib\": {\"../../../x\": " + entry(kA) + "}}"),
         {},
         {},
         L"Invalid path in manifest: ../../../x"},
        {"NUL that the system would cut to ..",
         platform("\"/a\": {\"..\\u0000x\": " + entry(kA) + "}"),
         {},
         {},
         L"Invalid path in manifest: ..\\0x"},
        {"unsafe name outside ASCII",
         platform("\"../é\": " + entry(kA)),
         {},
         {},
         L"Invalid path in manifest: ../é"},
        {"unsafe name checked before its digest",
         platform("\"../x\": " + entry("short")),
         {},
         {},
         L"Invalid path in manifest: ../x"},
    };
}

void PrintTo(const ManifestCase& c, std::ostream* out)
{
    *out << c.name;
}

class ReadManifest : public ::testing::TestWithParam<ManifestCase> {};

TEST_P(ReadManifest, GivesTablesOrReport)
{
    const ManifestCase& c = GetParam();
    const auto result = readManifest(c.json, "osx-x64", kRoot);

    if (!c.error.empty()) {
        ASSERT_TRUE(std::holds_alternative<std::wstring>(result));
        EXPECT_EQ(std::get<std::wstring>(result), c.error);
        return;
    }
    ASSERT_TRUE(std::holds_alternative<RuntimeManifest>(result))
        << utils::toUtf8(std::get<std::wstring>(result));
    const RuntimeManifest& manifest = std::get<RuntimeManifest>(result);

    std::vector<fs::path> expectedPaths;
    for (const auto& [relative, file] : c.files) {
        expectedPaths.push_back(kRoot / relative);
    }
    std::sort(expectedPaths.begin(), expectedPaths.end());
    std::vector<fs::path> actualPaths;
    for (const auto& [path, file] : manifest.files) {
        actualPaths.push_back(path);
    }
    EXPECT_EQ(actualPaths, expectedPaths);

    for (const auto& [relative, expected] : c.files) {
        SCOPED_TRACE(relative);
        const auto found = manifest.files.find(kRoot / relative);
        ASSERT_NE(found, manifest.files.end());
        EXPECT_EQ(found->second.md5, utils::parseHex(expected.digest));
        EXPECT_EQ(found->second.size, expected.size);
        EXPECT_EQ(found->second.url, QUrl(QString::fromStdString(expected.url)));
    }

    DirectorySet expectedDirectories;
    for (const std::string& relative : c.directories) {
        expectedDirectories.insert(kRoot / relative);
    }
    EXPECT_EQ(manifest.directories, expectedDirectories);
}

INSTANTIATE_TEST_SUITE_P(Cases, ReadManifest, ::testing::ValuesIn(manifestCases()),
                         [](const ::testing::TestParamInfo<ManifestCase>& param) {
                             return caseName(param.param.name);
                         });

// Folders nested `depth` deep, each named "d", with one file at the bottom.
QByteArray nestedFolders(int depth)
{
    std::string body = "\"f\": " + entry(kA);
    for (int level = 0; level < depth; ++level) {
        body = "\"/d\": {" + body + "}";
    }
    return platform(body);
}

bool parses(const QByteArray& text)
{
    QJsonParseError error{};
    QJsonDocument::fromJson(text, &error);
    return error.error == QJsonParseError::NoError;
}

// A hostile manifest nests folders as deep as the JSON parser allows. The
// reader must then fit the stack a secondary thread gets on macOS, 512 KiB,
// in every build (a Debug build's frames are several times larger).
TEST(ReadManifestDepth, DeepestNestingTheParserAcceptsFitsASmallThreadStack)
{
    int deepest = 1100;
    while (deepest > 0 && !parses(nestedFolders(deepest))) {
        --deepest;
    }
    ASSERT_GT(deepest, 1000) << "Qt's JSON parser accepts 1024 nested values";
    const QByteArray text = nestedFolders(deepest);

    std::optional<std::variant<RuntimeManifest, std::wstring>> result;
    const std::size_t stackBytes = 512 * 1024 + stackKeptBySystem();
    utils::StackThread([&] { result = readManifest(text, "osx-x64", kRoot); }, stackBytes).join();

    ASSERT_TRUE(result && std::holds_alternative<RuntimeManifest>(*result));
    const RuntimeManifest& manifest = std::get<RuntimeManifest>(*result);
    EXPECT_EQ(manifest.directories.size(), static_cast<std::size_t>(deepest));
    fs::path bottom = kRoot;
    for (int level = 0; level < deepest; ++level) {
        bottom /= "d";
    }
    ASSERT_EQ(manifest.files.size(), 1U);
    EXPECT_EQ(manifest.files.begin()->first, bottom / "f");
    EXPECT_EQ(manifest.directories.count(bottom), 1U);

    // One level deeper the parser refuses the text, which reads as no data.
    const auto refused = readManifest(nestedFolders(deepest + 1), "osx-x64", kRoot);
    ASSERT_TRUE(std::holds_alternative<std::wstring>(refused));
    EXPECT_EQ(std::get<std::wstring>(refused), L"No JDK data for osx-x64");
}

// Depth first, names in ascending order: a folder's members are read before
// the names after the folder, so the first faulty member in that order is
// the one reported.
TEST(ReadManifestDepth, ReportsTheFirstFaultInDepthFirstOrder)
{
    const QByteArray text = platform("\"/a\": {\"/b\": {\"../x\": " + entry(kA) +
                                     "}, \"y/../..\": " + entry(kA) + "}, \"z/..\": " + entry(kA));
    const auto result = readManifest(text, "osx-x64", kRoot);
    ASSERT_TRUE(std::holds_alternative<std::wstring>(result));
    EXPECT_EQ(std::get<std::wstring>(result), L"Invalid path in manifest: ../x");
}

TEST(IsSafeRelativePath, AcceptsOnlyNamesThatStayInside)
{
    struct Case {
        std::string name;
        bool safe;
    };
    const Case cases[] = {
        {"java", true},
        {"bin/java", true},
        {"", true},
        {".", true},
        {"./a", true},
        {"a//b", true},
        {"...", true},
        {"a..b", true},
        {"..\\x", true},  // a backslash is an ordinary character here
        {"~", true},
        {"..", false},
        {"../a", false},
        {"a/..", false},
        {"a/../b", false},
        {"a/b/../../..", false},
        {"/etc", false},
        {"//etc", false},
        {"/", false},
        {std::string("..\0x", 4), false},
        {std::string("a\0", 2), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(isSafeRelativePath(c.name), c.safe);
    }
}

}  // namespace
