// The shipped vellquarn-publish, run as an operator runs it.
#include "bootstrapper/manifest.h"
#include "publish/diagnostics.h"
#include "publish/lint.h"
#include "utils/path_text.h"
#include "utils/text.h"

#include "case_name.h"
#include "program_run.h"
#include "tree_builder.h"

#include <QCryptographicHash>
#include <QFile>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <QTcpServer>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <variant>
#include <vector>

namespace fs = std::filesystem;
using namespace publish;

namespace {

const char kBaseUrl[] = "https://cdn.vellquarn.test/runtime/";

std::string readAll(const fs::path& path)
{
    std::ifstream stream(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
}

class Program : public ::testing::Test {
public:
    void SetUp() override
    {
        tree.java();
        tree.file("lib/modules", std::string(300000, 'm'));
        tree.file("lib/My Dir/a%b \xC3\xA9.txt", "text");
        tree.file("legal/LICENSE", "");
        tree.folder("lib/empty");
    }

    fs::path out() const { return tree.base() / "out.json"; }

    ProgramRun manifest(std::vector<std::string> extra = {},
                        const std::string& shell = std::string()) const
    {
        std::vector<std::string> args = {"manifest", tree.root().native(), "--base-url", kBaseUrl,
                                         "-o",       out().native()};
        args.insert(args.end(), extra.begin(), extra.end());
        return run(args, shell);
    }

    RuntimeManifest readBack() const
    {
        const auto read =
            readManifest(QByteArray::fromStdString(readAll(out())), "osx-x64", tree.root());
        EXPECT_TRUE(std::holds_alternative<RuntimeManifest>(read));
        return std::holds_alternative<RuntimeManifest>(read) ? std::get<RuntimeManifest>(read)
                                                             : RuntimeManifest();
    }

    TreeBuilder tree;
};

TEST_F(Program, WritesAManifestThatDescribesTheTreeExactly)
{
    const ProgramRun result = manifest();
    ASSERT_EQ(result.status, kExitOk) << result.err;
    EXPECT_EQ(result.err, "") << "no progress when standard error is not a terminal";
    EXPECT_NE(result.out.find("4 files in 5 folders"), std::string::npos) << result.out;

    const RuntimeManifest written = readBack();
    std::size_t files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(tree.root())) {
        SCOPED_TRACE(entry.path());
        if (entry.is_directory()) {
            EXPECT_EQ(written.directories.count(entry.path()), 1u);
            continue;
        }
        ++files;
        const auto found = written.files.find(entry.path());
        ASSERT_NE(found, written.files.end());
        const std::string content = readAll(entry.path());
        const QByteArray md5 =
            QCryptographicHash::hash(QByteArray::fromStdString(content), QCryptographicHash::Md5);
        EXPECT_EQ(utils::toHex(found->second.md5), md5.toHex().toStdString());
        EXPECT_EQ(found->second.size, content.size());
        const std::string relative =
            utils::pathToUtf8(entry.path().lexically_relative(tree.root()));
        EXPECT_EQ(found->second.url.path(QUrl::FullyDecoded).toStdString(), "/runtime/" + relative);
    }
    EXPECT_EQ(written.files.size(), files);
    EXPECT_EQ(written.directories.size(), 5u);

    // Same tree, same bytes.
    const std::string first = readAll(out());
    ASSERT_EQ(manifest().status, kExitOk);
    EXPECT_EQ(readAll(out()), first);
}

TEST_F(Program, ObjectsGetContentAddressedUrls)
{
    const fs::path store = tree.base() / "objects";
    tree.file("lib/copy-of-java", readAll(tree.at("bin/java")));
    const ProgramRun result = manifest({"--objects", store.native()});
    ASSERT_EQ(result.status, kExitOk) << result.err;

    for (const auto& [path, file] : readBack().files) {
        SCOPED_TRACE(path);
        const std::string name = utils::toHex(file.md5).substr(0, 2) + "/" + utils::toHex(file.md5);
        EXPECT_EQ(file.url.toString().toStdString(), kBaseUrl + name);
        EXPECT_EQ(readAll(store / name), readAll(path));
    }
    EXPECT_EQ(manifest({"--objects", store.native()}).status, kExitOk) << "a second run keeps them";
}

TEST_F(Program, IntoKeepsTheOtherPlatforms)
{
    std::ofstream(out()) << R"({"linux-x64": {"a": ["00112233445566778899aabbccddeeff", 1, "u"]}})";
    const ProgramRun result = manifest({"--into", out().native()});
    ASSERT_EQ(result.status, kExitOk) << result.err;
    const QJsonObject written =
        QJsonDocument::fromJson(QByteArray::fromStdString(readAll(out()))).object();
    EXPECT_EQ(written.keys(),
              (QStringList{QStringLiteral("linux-x64"), QStringLiteral("osx-x64")}));
    EXPECT_EQ(written.value(QStringLiteral("linux-x64")).toObject().keys(),
              QStringList{QStringLiteral("a")});
}

TEST_F(Program, RefusesABadTreeListingEveryProblemAndWritesNothing)
{
    tree.file("lib/Modules");
    tree.link("lib/link", "modules");
    fs::permissions(tree.at("bin/java"), fs::perms(0644));
    const ProgramRun result = manifest();
    EXPECT_EQ(result.status, kExitCheckFailed);
    EXPECT_EQ(lines(result.err),
              (std::vector<std::string>{
                  "vellquarn-publish: bin/java: " + lint_text::javaNotExecutable().toStdString(),
                  "vellquarn-publish: lib/Modules and lib/modules: " +
                      lint_text::caseOnly().toStdString(),
                  "vellquarn-publish: lib/link: " + lint_text::link().toStdString()}));
    EXPECT_FALSE(fs::exists(out()));
    EXPECT_EQ(run({"lint", tree.root().native()}).err, result.err);
}

TEST_F(Program, UsageAndInputErrorsAreOneLineAndStatusTwo)
{
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    const std::string missing = (tree.base() / "missing").native();
    const Case cases[] = {
        {{"manifest", tree.root().native(), "-o", out().native()},
         "vellquarn-publish: manifest: --base-url is required (see vellquarn-publish manifest "
         "--help)\n"},
        {{"lint", missing}, "vellquarn-publish: " + missing + ": No such file or directory\n"},
        {{"diff", missing, missing},
         "vellquarn-publish: " + missing +
             ": No such file or directory\n"
             "vellquarn-publish: " +
             missing + ": No such file or directory\n"},
        {{"manifest", tree.root().native(), "--base-url", kBaseUrl, "-o", missing + "/out.json"},
         "vellquarn-publish: " + missing + "/out.json: No such file or directory\n"},
        {{"manifest", tree.root().native(), "--base-url", kBaseUrl, "-o", out().native(), "--into",
          tree.at("bin/java").native()},
         "vellquarn-publish: " + tree.at("bin/java").native() +
             ": not a manifest: the text is not a JSON object\n"},
    };
    for (const Case& c : cases) {
        const ProgramRun result = run(c.args);
        EXPECT_EQ(result.status, kExitUsageOrIo) << c.args[0];
        EXPECT_EQ(result.err, c.err);
        EXPECT_EQ(result.out, "");
    }
}

struct WriteFailure {
    const char* name;
    // A shell line that writes an old $OUT/out.json, then makes $OUT unable
    // to take more and runs @LIST@ there: the program ("$@") and a listing
    // of what it left in $OUT.
    std::string shell;
    std::string reason;
};

void PrintTo(const WriteFailure& c, std::ostream* out)
{
    *out << c.name;
}

// The program, then what it left in $OUT: names, then the manifest's text.
const std::string kRunAndList =
    R"("$@"; s=$?; ls -A "$OUT" > "$LIST"; cat "$OUT/out.json" >> "$LIST"; exit $s)";

class FailedWrite : public Program, public ::testing::WithParamInterface<WriteFailure> {};

TEST_P(FailedWrite, EndsWithOneLineAndLeavesTheOldManifest)
{
    const WriteFailure& c = GetParam();
    if (c.shell.find("unshare") != std::string::npos &&
        run({}, "unshare -rm true || exit 77").status == 77) {
        GTEST_SKIP() << "no user namespaces here";
    }
    // Enough files for a manifest well beyond the limits below.
    for (int i = 0; i < 300; ++i) {
        tree.file("many/file-with-a-long-name-" + std::to_string(i), std::to_string(i));
    }
    const fs::path folder = tree.base() / "served";
    fs::create_directories(folder);
    const fs::path target = folder / "out.json";
    const fs::path listing = tree.base() / "listing";
    std::string shell = c.shell;
    shell.replace(shell.find("@LIST@"), 6, kRunAndList);

    const ProgramRun result = run(
        {"manifest", tree.root().native(), "--base-url", kBaseUrl, "-o", target.native()}, shell,
        {{QStringLiteral("OUT"), folder.native()}, {QStringLiteral("LIST"), listing.native()}});
    EXPECT_EQ(result.status, kExitUsageOrIo);
    EXPECT_EQ(result.err, "vellquarn-publish: " + target.native() + ": " + c.reason + "\n");
    EXPECT_EQ(readAll(listing), "out.json\nold\n") << "the old manifest, and no temporary file";
}

INSTANTIATE_TEST_SUITE_P(
    Limits, FailedWrite,
    ::testing::Values(
        WriteFailure{"file size limit",
                     R"(echo old > "$OUT/out.json" && trap '' XFSZ && ulimit -f 8 && { @LIST@; })",
                     systemErrorText(EFBIG).toStdString()},
        WriteFailure{"full disk",
                     R"(exec unshare -rm sh -c 'mount -t tmpfs -o size=16k tmpfs "$OUT" && )"
                     R"(echo old > "$OUT/out.json" && { @LIST@; }' sh "$@")",
                     systemErrorText(ENOSPC).toStdString()}),
    [](const ::testing::TestParamInfo<WriteFailure>& param) { return caseName(param.param.name); });

TEST_F(Program, DiffOfTwoReleases)
{
    const fs::path before = tree.base() / "before.json";
    ASSERT_EQ(manifest().status, kExitOk);
    fs::rename(out(), before);
    tree.file("lib/modules", std::string(400000, 'n'));
    tree.file("lib/new", "12345");
    fs::remove(tree.at("legal/LICENSE"));
    ASSERT_EQ(manifest().status, kExitOk);

    const ProgramRun result = run({"diff", before.native(), out().native()});
    EXPECT_EQ(result.status, kExitOk) << result.err;
    EXPECT_EQ(result.out,
              "added   lib/new  5 bytes\n"
              "changed lib/modules  400000 bytes\n"
              "removed legal/LICENSE\n"
              "1 added, 1 changed, 1 removed; an up-to-date install downloads 400005 bytes "
              "(0.4 MB)\n");

    std::ofstream(before) << R"({"linux-x64": {}})";
    const ProgramRun unusable = run({"diff", before.native(), out().native()});
    EXPECT_EQ(unusable.status, kExitCheckFailed);
    EXPECT_EQ(unusable.err,
              "vellquarn-publish: " + before.native() + ": No JDK data for osx-x64\n");
}

}  // namespace
