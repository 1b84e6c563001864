/*
 * Tests how two runtime manifests are compared. Each case writes a platform body as JSON text from
 * entry() rows, and parse() reads it as the osx-x64 platform. diffManifests then lists added,
 * changed and removed paths and the bytes an update must fetch. diff_text::report turns that
 * result into text, and diffPlatforms adds one summary for each other platform that was added,
 * removed or changed.
 */
#include "bootstrapper/manifest.h"
#include "publish/manifests/manifest_diff.h"

#include "case_name.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <variant>
#include <vector>

using namespace publish;

namespace {

// Two different 32-character hex digests; only the fact that they differ matters.
const std::string kA = "00112233445566778899aabbccddeeff";
const std::string kB = "ffeeddccbbaa99887766554433221100";

// One file row in the form the reader takes, [digest, size, url], with a default URL that the diff
// ignores.
std::string entry(const std::string& digest, int size, const std::string& url = "https://h/f")
{
    return "[\"" + digest + "\", " + std::to_string(size) + ", \"" + url + "\"]";
}

// A failed read fails the test but still returns an empty manifest, so the case goes on and
// reports its other mismatches.
RuntimeManifest parse(const std::string& platformBody)
{
    const auto read =
        readManifest(QByteArray::fromStdString("{\"osx-x64\": {" + platformBody + "}}"), "osx-x64",
                     std::filesystem::path());
    EXPECT_TRUE(std::holds_alternative<RuntimeManifest>(read));
    return std::holds_alternative<RuntimeManifest>(read) ? std::get<RuntimeManifest>(read)
                                                         : RuntimeManifest();
}

// Only paths are compared, in the diff's own order; for example, the "first release" case expects
// b before bin/java.
std::vector<std::string> paths(const std::vector<DiffEntry>& entries)
{
    std::vector<std::string> result;
    for (const DiffEntry& e : entries) {
        result.push_back(e.path);
    }
    return result;
}

struct DiffCase {
    const char* name;
    std::string before;
    std::string after;
    std::vector<std::string> added;
    std::vector<std::string> changed;
    std::vector<std::string> removed;
    // Expected bytes an up-to-date install must fetch: the new size of each added or changed file,
    // and none for removed files.
    std::uint64_t downloadBytes;
};

// Makes gtest print a failing case by its name instead of dumping its fields.
void PrintTo(const DiffCase& c, std::ostream* out)
{
    *out << c.name;
}

class DiffManifests : public ::testing::TestWithParam<DiffCase> {};

TEST_P(DiffManifests, ListsChangesAndTheBytesAnUpdateDownloads)
{
    const DiffCase& c = GetParam();
    const ManifestDiff diff = diffManifests(parse(c.before), parse(c.after));
    EXPECT_EQ(paths(diff.added), c.added);
    EXPECT_EQ(paths(diff.changed), c.changed);
    EXPECT_EQ(paths(diff.removed), c.removed);
    EXPECT_EQ(diff.downloadBytes, c.downloadBytes);
}

// The "/bin" folder key holding "java" reads as bin/java, and "/lib" with "m" equals "lib/m". A
// changed URL or folder form costs 0 bytes. A moved file counts as a removal plus an addition of 5
// bytes. In "a mix", 20 changed plus 40 added gives 60, and the dropped file costs nothing.
INSTANTIATE_TEST_SUITE_P(
    Cases, DiffManifests,
    ::testing::Values(
        DiffCase{"identical", "\"a\": " + entry(kA, 5), "\"a\": " + entry(kA, 5), {}, {}, {}, 0},
        DiffCase{"both empty", "", "", {}, {}, {}, 0},
        DiffCase{"first release",
                 "",
                 "\"/bin\": {\"java\": " + entry(kA, 10) + "}, \"b\": " + entry(kB, 20),
                 {"b", "bin/java"},
                 {},
                 {},
                 30},
        DiffCase{"everything removed", "\"a\": " + entry(kA, 5), "", {}, {}, {"a"}, 0},
        DiffCase{"changed digest costs the new size",
                 "\"a\": " + entry(kA, 5),
                 "\"a\": " + entry(kB, 7),
                 {},
                 {"a"},
                 {},
                 7},
        DiffCase{"new URL or folder key alone costs nothing",
                 "\"/lib\": {\"m\": " + entry(kA, 5) + "}",
                 "\"lib/m\": " + entry(kA, 5, "https://elsewhere/m"),
                 {},
                 {},
                 {},
                 0},
        DiffCase{"moved file is removed and added",
                 "\"old\": " + entry(kA, 5),
                 "\"new\": " + entry(kA, 5),
                 {"new"},
                 {},
                 {"old"},
                 5},
        DiffCase{"a mix",
                 "\"keep\": " + entry(kA, 1) + ", \"change\": " + entry(kA, 2) +
                     ", \"drop\": " + entry(kA, 3),
                 "\"keep\": " + entry(kA, 1) + ", \"change\": " + entry(kB, 20) +
                     ", \"add\": " + entry(kB, 40),
                 {"add"},
                 {"change"},
                 {"drop"},
                 60}),
    [](const ::testing::TestParamInfo<DiffCase>& param) { return caseName(param.param.name); });

// Added and changed rows show sizes and removed rows do not; 150001234 bytes appear as 150.0 MB.
TEST(DiffReport, ListsEachFileThenTheTotal)
{
    ManifestDiff diff;
    diff.added = {{"bin/java", 1234}};
    diff.changed = {{"lib/modules", 150000000}};
    diff.removed = {{"lib/old", 9}};
    diff.downloadBytes = 150001234;
    EXPECT_EQ(diff_text::report(diff).toStdString(),
              "added   bin/java  1234 bytes\n"
              "changed lib/modules  150000000 bytes\n"
              "removed lib/old\n"
              "1 added, 1 changed, 1 removed; an up-to-date install downloads 150001234 bytes "
              "(150.0 MB)\n");
}

// Platforms as the reader gives them: name and files.
std::map<QString, RuntimeManifest> platforms(
    const std::vector<std::pair<const char*, std::string>>& bodies)
{
    // Keyed by platform name, so the platforms are visited in sorted name order.
    std::map<QString, RuntimeManifest> read;
    for (const auto& [name, body] : bodies) {
        read[QString::fromUtf8(name)] = parse(body);
    }
    return read;
}

TEST(DiffPlatforms, NamesEveryOtherPlatformAddedRemovedOrChangedOnce)
{
    const std::string mac = "\"bin\": " + entry(kA, 1);
    const auto before = platforms({{"osx-x64", mac},
                                   {"linux-x64", "\"a\": " + entry(kA, 2000000)},
                                   {"linux-arm64", "\"a\": " + entry(kA, 5)},
                                   {"win-x64", "\"a\": " + entry(kA, 5)},
                                   {"bsd-x64", "\"a\": " + entry(kA, 5)}});
    const auto after =
        platforms({{"osx-x64", "\"bin\": " + entry(kB, 1)},
                   {"linux-arm64", "\"a\": " + entry(kB, 7) + ", \"b\": " + entry(kA, 1)},
                   {"win-x64", "\"a\": " + entry(kA, 5, "https://elsewhere/a")},
                   {"bsd-x64", "\"a\": " + entry(kA, 5)},
                   {"aix-ppc", ""}});
    // osx-x64 is reported through diffManifests; win-x64 differs only by URL and bsd-x64 not at
    // all, so neither is named. The rest come sorted by name.
    const std::vector<PlatformDiff> diff = diffPlatforms(before, after);
    // The client's platform is the file listing's; URLs alone cost nothing.
    std::vector<std::string> names;
    for (const PlatformDiff& platform : diff) {
        names.push_back(platform.platform.toStdString());
    }
    ASSERT_EQ(names, (std::vector<std::string>{"aix-ppc", "linux-arm64", "linux-x64"}));
    // linux-arm64 costs a's new 7 bytes plus b's 1, which is 8. Removed linux-x64 held 2000000
    // bytes, shown as 2.0 MB, and aix-ppc arrives empty.
    EXPECT_EQ(diff_text::report(diffManifests(before.at(QStringLiteral("osx-x64")),
                                              after.at(QStringLiteral("osx-x64"))),
                                diff)
                  .toStdString(),
              "changed bin  1 bytes\n"
              "0 added, 1 changed, 0 removed; an up-to-date install downloads 1 bytes "
              "(0.000001 MB)\n"
              "platform aix-ppc added: 0 files, 0.0 MB\n"
              "platform linux-arm64 changed: 1 added, 1 changed, 0 removed; an up-to-date "
              "install downloads 8 bytes (0.00001 MB)\n"
              "platform linux-x64 removed: 1 files, 2.0 MB\n");
}

}  // namespace
