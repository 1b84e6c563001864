// The one reader of manifests: what it accepts, and what it names wrong.
#include "bootstrapper/manifest.h"
#include "bootstrapper/transfer_policy.h"
#include "build_config.h"
#include "publish/manifests/manifest_reader.h"
#include "publish/manifests/manifest_writer.h"

#include "case_name.h"
#include "qt_printers.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <variant>

using namespace publish;

namespace {

// A well-formed digest of 32 lowercase hex digits. The cases in capitals and the cut-short cases
// are built as variants of it.
const std::string kMd5 = "00112233445566778899aabbccddeeff";

std::string entry(const std::string& md5 = kMd5, const std::string& size = "1",
                  const std::string& url = "\"https://cdn.example/f\"")
{
    return "[\"" + md5 + "\", " + size + ", " + url + "]";
}

// A manifest whose client platform holds the members given.
std::string client(const std::string& members)
{
    // The members are pasted between the braces unchecked, so client("") gives an empty platform
    // object.
    return "{\"osx-x64\": {" + members + "}}";
}

// One manifest text, with either the count of file entries a successful read must list or the
// exact reason a refusal must give.
struct ReadCase {
    const char* name;
    std::string text;
    // The file entries read, or the reason given.
    std::variant<std::size_t, QString> expected;
    // Optional lets a text without the client's platform be read, as in the "where none is needed"
    // case.
    ClientPlatform need = ClientPlatform::Required;
};

// Lets gtest show a failing case by its name rather than by its bytes.
void PrintTo(const ReadCase& c, std::ostream* out)
{
    *out << c.name;
}

class ManifestReader : public ::testing::TestWithParam<ReadCase> {};

// Runs one ReadCase through readManifestText and compares the result with what the case expects.
// For cases that need the client platform, it also checks that the reader refuses anything the
// engine's readManifest refuses.
TEST_P(ManifestReader, AcceptsWhatAClientTakesAndNamesThePlaceOfAnythingElse)
{
    const ReadCase& c = GetParam();
    const QByteArray text = QByteArray::fromStdString(c.text);
    const auto read = readManifestText(text, c.need);
    if (read) {
        // The count is wrapped in the variant type, so one comparison checks both which
        // alternative it is and its value. A read that succeeds where a reason was expected fails
        // here.
        EXPECT_EQ(decltype(c.expected)(read->entries.size()), c.expected);
    } else {
        EXPECT_EQ(decltype(c.expected)(read.problem()), c.expected);
    }
    // Never more lenient than a client: what the engine refuses, so does the
    // reader.
    if (c.need == ClientPlatform::Required &&
        std::holds_alternative<std::wstring>(
            ::readManifest(text, config::kPlatformKey, std::filesystem::path()))) {
        // The engine is asked with config::kPlatformKey and an empty root. A std::wstring result
        // is its refusal, so a reader that accepted this text would be more lenient than a client.
        EXPECT_FALSE(read) << "a client refuses this";
    }
}

// The reason given when the client platform is missing. Three cases share it, including the one
// where linux-x64 is an array: the missing client platform is reported instead of the other
// platform's shape.
const QString kNoClient = reader_text::noClientPlatform();

INSTANTIATE_TEST_SUITE_P(
    Texts, ManifestReader,
    ::testing::Values(
        ReadCase{"a release",
                 client("\"/bin\": {\"java\": " + entry() +
                        "}, \"release\": " + entry(kMd5, "0", "\"https://cdn.example/r?x=1\"")),
                 std::size_t{2}},
        ReadCase{"every platform's entries, a second entry of a path too",
                 "{\"osx-x64\": {\"a\": " + entry() + ", \"/x\": {\"b\": " + entry() +
                     "}, \"x/b\": " + entry() + "}, \"\xD0\xBF-x64\": {\"c\": " + entry() + "}}",
                 std::size_t{4}},
        ReadCase{"an empty platform", client(""), std::size_t{0}},
        ReadCase{"not JSON",
                 "{\"osx-x64\": ", reader_text::notJson(QStringLiteral("unterminated object"), 12)},
        ReadCase{"empty", "", reader_text::notJson(QStringLiteral("illegal value"), 0)},
        ReadCase{"not an object", "[]", manifest_text::notAnObject()},
        ReadCase{"no client platform", "{\"linux-x64\": {}}", kNoClient},
        ReadCase{"no client platform, where none is needed", "{\"linux-x64\": {}}", std::size_t{0},
                 ClientPlatform::Optional},
        ReadCase{"the client platform missed, not another one broken", "{\"linux-x64\": []}",
                 kNoClient},
        ReadCase{"a platform that is not an object", "{\"osx-x64\": {}, \"linux-x64\": []}",
                 reader_text::notAPlatform(QStringLiteral("linux-x64"))},
        ReadCase{"a folder that is not an object", client("\"/lib\": {\"/x\": [1]}"),
                 reader_text::folderNotAnObject(QStringLiteral("osx-x64/lib/x"))},
        ReadCase{"an entry that is an object", client("\"/bin\": {\"java\": {}}"),
                 reader_text::notAFileEntry(QStringLiteral("osx-x64/bin/java"))},
        ReadCase{"an entry of two", client("\"a\": [\"" + kMd5 + "\", 1]"),
                 reader_text::notAFileEntry(QStringLiteral("osx-x64/a"))},
        ReadCase{"an entry of four", client("\"a\": [\"" + kMd5 + "\", 1, \"https://h/a\", 0]"),
                 reader_text::notAFileEntry(QStringLiteral("osx-x64/a"))},
        ReadCase{"a URL that is not text", client("\"a\": " + entry(kMd5, "1", "7")),
                 reader_text::notAFileEntry(QStringLiteral("osx-x64/a"))},
        ReadCase{"a digest in capitals",
                 client("\"a\": " + entry("00112233445566778899AABBCCDDEEFF")),
                 reader_text::badDigest(QStringLiteral("osx-x64/a"))},
        ReadCase{"a digest cut short", client("\"a\": " + entry("0011")),
                 reader_text::badDigest(QStringLiteral("osx-x64/a"))},
        ReadCase{"a size as text", client("\"a\": " + entry(kMd5, "\"1\"")),
                 reader_text::badSize(QStringLiteral("osx-x64/a"))},
        ReadCase{"a negative size", client("\"a\": " + entry(kMd5, "-1")),
                 reader_text::badSize(QStringLiteral("osx-x64/a"))},
        ReadCase{"a fraction of a byte", client("\"a\": " + entry(kMd5, "1.5")),
                 reader_text::badSize(QStringLiteral("osx-x64/a"))},
        ReadCase{"a size past exact numbers", client("\"a\": " + entry(kMd5, "1e300")),
                 reader_text::badSize(QStringLiteral("osx-x64/a"))},
        ReadCase{"a file name leading out", client("\"/bin\": {\"../../x\": " + entry() + "}"),
                 reader_text::leadsOut(QStringLiteral("osx-x64/bin/../../x"))},
        ReadCase{"a folder name leading out", client("\"/..\": {}"),
                 reader_text::leadsOut(QStringLiteral("osx-x64/.."))},
        ReadCase{"an absolute name", client("\"//etc\": {}"),
                 reader_text::leadsOut(QStringLiteral("osx-x64//etc"))},
        ReadCase{"a name the system would cut at NUL", client("\"a\\u0000b\": " + entry()),
                 reader_text::leadsOut(QStringLiteral("osx-x64/a\\x00b"))},
        ReadCase{"an empty file name", client("\"\": " + entry()),
                 reader_text::emptyName(QStringLiteral("osx-x64/"))},
        ReadCase{"an empty folder name", client("\"/\": {}"),
                 reader_text::emptyName(QStringLiteral("osx-x64/"))},
        ReadCase{"a local URL", client("\"a\": " + entry(kMd5, "1", "\"file:///etc/passwd\"")),
                 reader_text::invalidUrl(QStringLiteral("osx-x64/a"),
                                         QStringLiteral("file:///etc/passwd"))},
        ReadCase{
            "plain HTTP", client("\"a\": " + entry(kMd5, "1", "\"http://h/a\"")),
            reader_text::invalidUrl(QStringLiteral("osx-x64/a"), QStringLiteral("http://h/a"))},
        ReadCase{
            "a URL without a host", client("\"a\": " + entry(kMd5, "1", "\"https:///a\"")),
            reader_text::invalidUrl(QStringLiteral("osx-x64/a"), QStringLiteral("https:///a"))},
        ReadCase{"a long URL, cut on its line",
                 client("\"a\": " + entry(kMd5, "1", "\"ftp://" + std::string(300, 'h') + "\"")),
                 reader_text::invalidUrl(QStringLiteral("osx-x64/a"),
                                         QStringLiteral("ftp://") + QString(114, QLatin1Char('h')) +
                                             QStringLiteral("..."))},
        ReadCase{"the first problem in a client's order",
                 client("\"a\": " + entry(kMd5, "-1") + ", \"/b\": {\"x\": " + entry("0") + "}"),
                 reader_text::badDigest(QStringLiteral("osx-x64/b/x"))},
        ReadCase{"another platform broken", "{\"osx-x64\": {}, \"linux-x64\": {\"a\": 1}}",
                 reader_text::notAFileEntry(QStringLiteral("linux-x64/a"))}),
    [](const ::testing::TestParamInfo<ReadCase>& param) { return caseName(param.param.name); });

TEST(ManifestReader, ReadsEachPlatformAsAClientReadsItsOwn)
{
    // The client platform has two entries that both reach bin/java: the one under "/bin" (size 10,
    // kMd5) and a top-level "bin/java" with another digest. The other platform has a non-ASCII
    // key, an empty folder and one file.
    const std::string text = "{\"osx-x64\": {\"/bin\": {\"java\": " + entry(kMd5, "10") +
                             "}, \"bin/java\": " + entry("ffeeddccbbaa99887766554433221100") +
                             "}, \"\xD0\xBF-x64\": {\"/lib\": {}, \"x\": " + entry() + "}}";
    const auto read = readManifestText(QByteArray::fromStdString(text), ClientPlatform::Required);
    ASSERT_TRUE(read) << read.problem().toStdString();
    // A platform is read for every key, not only the client's.
    ASSERT_EQ(read->platforms.size(), 2u);
    const RuntimeManifest& mac = read->platforms.at(QStringLiteral("osx-x64"));
    // The first entry of a path wins, as for a client; both are listed.
    ASSERT_EQ(mac.files.size(), 1u);
    // The digest and size of the "/bin" entry are the ones kept, since that entry comes first.
    EXPECT_EQ(utils::toHex(mac.files.begin()->second.md5), kMd5);
    EXPECT_EQ(mac.files.begin()->second.size, 10u);
    // Entries keep every file entry of every platform: 2 from the client platform and 1 from the
    // other, so 3, even though the client platform's files collapse to 1.
    EXPECT_EQ(read->entries.size(), 3u);
    EXPECT_EQ(read->entries.back().url, QStringLiteral("https://cdn.example/f"));
    const RuntimeManifest& other = read->platforms.at(QString::fromUtf8("\xD0\xBF-x64"));
    EXPECT_EQ(other.files.size(), 1u);
    EXPECT_EQ(other.directories.size(), 1u);
    // The parsed JSON document is kept too, with both platform keys.
    EXPECT_EQ(read->document.keys().size(), 2);
}

TEST(ManifestReader, RefusesWhatAClientWouldNotTake)
{
    QByteArray text = QByteArray::fromStdString(client(""));
    // Pads a valid manifest with as many spaces as the limit allows. The 15 bytes of
    // "{\"osx-x64\": {}}" then put it past the limit, so size alone causes the refusal.
    text += QByteArray(kTransferLimits.manifestBytes, ' ');
    const auto read = readManifestText(text, ClientPlatform::Required);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.problem(), reader_text::tooLarge(kTransferLimits.manifestBytes));
}

TEST(OtherPlatforms, AreTheKeysBesidesTheClientsOfAnyJsonObject)
{
    // Only the client's key is left out, whatever the values are (win-x64 is a number here). The
    // keys come back in key order, not text order.
    EXPECT_EQ(otherPlatforms(R"({"win-x64": 1, "osx-x64": {}, "linux-x64": {}})"),
              (std::vector<QString>{QStringLiteral("linux-x64"), QStringLiteral("win-x64")}));
    EXPECT_TRUE(otherPlatforms(R"({"osx-x64": {}})").empty());
    // Text that is not JSON gives no platforms rather than a failure.
    EXPECT_TRUE(otherPlatforms("not JSON").empty());
}

}  // namespace
