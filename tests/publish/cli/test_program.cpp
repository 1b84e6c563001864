// The shipped vellquarn-publish, run as an operator runs it.
#include "bootstrapper/manifest.h"
#include "build_config.h"
#include "build_version.h"
#include "publish/common/diagnostics.h"
#include "publish/manifests/manifest_reader.h"
#include "publish/manifests/manifest_references.h"
#include "publish/manifests/manifest_writer.h"
#include "publish/store/objects.h"
#include "publish/store/prune.h"
#include "publish/tree/lint.h"
#include "utils/path_text.h"
#include "utils/text.h"

#include "case_name.h"
#include "program_run.h"
#include "qt_printers.h"
#include "tree_builder.h"

#include <QCryptographicHash>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace fs = std::filesystem;
using namespace publish;

namespace {

// The base URL of every manifest run in this file. Object URLs are expected to be this prefix plus
// the two-hex-digit folder and the full hex digest.
const char kBaseUrl[] = "https://cdn.vellquarn.test/runtime/";

// Reads a whole file as bytes. A file that cannot be opened reads as an empty string rather than
// failing, so a comparison reports the mismatch instead.
std::string readAll(const fs::path& path)
{
    std::ifstream stream(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
}

// Each test gets a fresh TreeBuilder tree; the helpers below run the manifest command on it and
// read the written manifest back.
class Program : public ::testing::Test {
public:
    void SetUp() override
    {
        // The tree is chosen so that a plain manifest run succeeds but warns twice, once for a
        // name lint reports as not decomposed and once for an empty folder. Together with java,
        // the tests expect four files in five folders.
        tree.java();
        // At 300000 bytes, lib/modules is the file whose changes dominate the diff and prune byte
        // counts below.
        tree.file("lib/modules", std::string(300000, 'm'));
        tree.file("lib/My Dir/a%b \xC3\xA9.txt", "text");
        // An empty file, so a zero-length entry is always part of the manifest.
        tree.file("legal/LICENSE", "");
        tree.folder("lib/empty");
    }

    // The output goes under base rather than inside the tree's root, so walking the root never
    // meets it.
    fs::path out() const { return tree.base() / "out.json"; }

    // Runs manifest on the tree with the fixed base URL and output, appending any extra arguments
    // and passing shell on to run().
    ProgramRun manifest(std::vector<std::string> extra = {},
                        const std::string& shell = std::string()) const
    {
        std::vector<std::string> args = {"manifest", tree.root().native(), "--base-url", kBaseUrl,
                                         "-o",       out().native()};
        args.insert(args.end(), extra.begin(), extra.end());
        return run(args, shell);
    }

    // Parses the written output for the build's platform against the tree root. A failed read is
    // recorded as a test failure and an empty manifest is returned, so the caller's checks still
    // run.
    RuntimeManifest readBack() const
    {
        const auto read = readManifest(QByteArray::fromStdString(readAll(out())),
                                       config::kPlatformKey, tree.root());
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
    // Warnings do not stop it; no progress when standard error is not a terminal.
    EXPECT_EQ(lines(result.err), (std::vector<std::string>{
                                     "vellquarn-publish: lib/My Dir/a%b \xC3\xA9.txt: warning: " +
                                         lint_text::notDecomposed().toStdString(),
                                     "vellquarn-publish: lib/empty: warning: " +
                                         lint_text::emptyFolder().toStdString()}));
    // The summary with file and folder counts goes to standard output.
    EXPECT_NE(result.out.find("4 files in 5 folders"), std::string::npos) << result.out;

    // Every entry in the tree is checked against the manifest: folders must be listed, and files
    // must match in size, MD5 and URL.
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
        // The recomputed MD5 and the manifest's digest are compared as hex text.
        EXPECT_EQ(utils::toHex(found->second.md5), md5.toHex().toStdString());
        EXPECT_EQ(found->second.size, content.size());
        const std::string relative =
            utils::pathToUtf8(entry.path().lexically_relative(tree.root()));
        // The fully decoded URL path is compared with the raw relative path, so the space and
        // percent sign in the odd file name must round-trip; for example it must decode to
        // /runtime/lib/My Dir/....
        EXPECT_EQ(found->second.url.path(QUrl::FullyDecoded).toStdString(), "/runtime/" + relative);
    }
    // Equal counts show that the manifest lists no file the tree lacks.
    EXPECT_EQ(written.files.size(), files);
    EXPECT_EQ(written.directories.size(), 5u);

    // Same tree, same bytes.
    const std::string first = readAll(out());
    // A second run over the unchanged tree must produce identical bytes, so ordering and
    // formatting are deterministic.
    ASSERT_EQ(manifest().status, kExitOk);
    EXPECT_EQ(readAll(out()), first);
}

TEST_F(Program, ObjectsGetContentAddressedUrls)
{
    // The store lies outside the tree, and lib/copy-of-java repeats java's bytes, so two manifest
    // entries share one object.
    const fs::path store = tree.base() / "objects";
    tree.file("lib/copy-of-java", readAll(tree.at("bin/java")));
    const ProgramRun result = manifest({"--objects", store.native()});
    ASSERT_EQ(result.status, kExitOk) << result.err;

    for (const auto& [path, file] : readBack().files) {
        SCOPED_TRACE(path);
        // An object's path is the first two hex digits as a folder, then the full hex digest. Its
        // URL is the base URL plus that path, with no file name in it.
        const std::string name = utils::toHex(file.md5).substr(0, 2) + "/" + utils::toHex(file.md5);
        EXPECT_EQ(file.url.toString().toStdString(), kBaseUrl + name);
        // The stored object holds exactly the bytes of the file that references it.
        EXPECT_EQ(readAll(store / name), readAll(path));
    }
    EXPECT_EQ(manifest({"--objects", store.native()}).status, kExitOk) << "a second run keeps them";
}

TEST_F(Program, IntoKeepsTheOtherPlatforms)
{
    // Seeds the output with one other platform; the same path then serves as both the --into input
    // and the output.
    std::ofstream(out())
        << R"({"linux-x64": {"a": ["00112233445566778899aabbccddeeff", 1, "https://h/a"]}})";
    const ProgramRun result = manifest({"--into", out().native()});
    ASSERT_EQ(result.status, kExitOk) << result.err;
    const QJsonObject written =
        QJsonDocument::fromJson(QByteArray::fromStdString(readAll(out()))).object();
    // QJsonObject returns its keys sorted, so this order holds only while the build's platform key
    // sorts after linux-x64.
    EXPECT_EQ(written.keys(),
              (QStringList{QStringLiteral("linux-x64"), QLatin1String(config::kPlatformKey)}));
    // The other platform's entries pass through with the same names.
    EXPECT_EQ(written.value(QStringLiteral("linux-x64")).toObject().keys(),
              QStringList{QStringLiteral("a")});
}

TEST_F(Program, WritingOverOtherPlatformsWithoutIntoIsRefusedUnlessAskedFor)
{
    // A live manifest with three platforms: linux-x64 with one file, and osx-x64 and win-x64
    // empty.
    const std::string live =
        R"({"linux-x64": {"a": ["00112233445566778899aabbccddeeff", 1, "https://h/a"]}, )"
        R"("osx-x64": {}, "win-x64": {}})";
    std::ofstream(out()) << live;
    const ProgramRun refused = manifest();
    // A plain run refuses with the usage-or-I/O status. Only linux-x64 and win-x64 are named as
    // dropped, so the osx-x64 entry in the live text is not counted among them.
    EXPECT_EQ(refused.status, kExitUsageOrIo);
    // Before the tree is walked: its line alone, no lint warnings first.
    EXPECT_EQ(refused.err, "vellquarn-publish: " + out().native() + ": " +
                               manifest_text::wouldDropPlatforms(
                                   {QStringLiteral("linux-x64"), QStringLiteral("win-x64")},
                                   QString::fromStdString(out().native()))
                                   .toStdString() +
                               "\n");
    // Nothing is printed on standard output, and the file keeps its exact bytes.
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(readAll(out()), live);

    // --replace-platforms writes a manifest holding the build's platform alone.
    const ProgramRun replaced = manifest({"--replace-platforms"});
    ASSERT_EQ(replaced.status, kExitOk) << replaced.err;
    EXPECT_EQ(QJsonDocument::fromJson(QByteArray::fromStdString(readAll(out()))).object().keys(),
              QStringList{QLatin1String(config::kPlatformKey)});
    // With only the build's platform left, a plain run has nothing to drop and succeeds.
    EXPECT_EQ(manifest().status, kExitOk) << "the client's platform alone is written over";
}

TEST_F(Program, RefusesABadTreeListingEveryProblemAndWritesNothing)
{
    // Adds three errors to the SetUp tree: a name that differs from lib/modules only by case, a
    // symbolic link, and a java without execute bits.
    tree.file("lib/Modules");
    tree.link("lib/link", "modules");
    fs::permissions(tree.at("bin/java"), fs::perms(0644));
    const ProgramRun result = manifest();
    // Errors give the check-failed status. Every finding is reported, errors and warnings
    // together, in path order: for example, lib/Modules comes before lib/My Dir because o sorts
    // before y.
    EXPECT_EQ(result.status, kExitCheckFailed);
    EXPECT_EQ(
        lines(result.err),
        (std::vector<std::string>{
            "vellquarn-publish: bin/java: " + lint_text::javaNotExecutable().toStdString(),
            "vellquarn-publish: lib/Modules and lib/modules: " +
                lint_text::caseOnly().toStdString(),
            "vellquarn-publish: lib/My Dir/a%b \xC3\xA9.txt: warning: " +
                lint_text::notDecomposed().toStdString(),
            "vellquarn-publish: lib/empty: warning: " + lint_text::emptyFolder().toStdString(),
            "vellquarn-publish: lib/link: " + lint_text::link().toStdString()}));
    // When lint fails, no output file is created.
    EXPECT_FALSE(fs::exists(out()));
    // lint alone reports exactly the same lines as manifest does on the same tree.
    EXPECT_EQ(run({"lint", tree.root().native()}).err, result.err);
}

TEST_F(Program, UsageAndInputErrorsAreOneLineAndStatusTwo)
{
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    // A path that does not exist, used as a missing tree, as both diff operands, and as the parent
    // folder of the output.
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
        {{"manifest", tree.root().native(), "--base-url",
          std::string("https://") + config::kFallbackHost + "/objects/", "-o", out().native()},
         "vellquarn-publish: manifest: --base-url https://" + std::string(config::kFallbackHost) +
             "/objects/: " + manifest_text::baseUrlNamesFallback().toStdString() + "\n"},
        {{"manifest", tree.root().native(), "--base-url", kBaseUrl, "-o", missing + "/out.json"},
         "vellquarn-publish: " + missing + "/out.json: No such file or directory\n"},
    };
    // Each case must end with the usage-or-I/O status and, once lint warnings are stripped,
    // exactly the expected lines. diff reports each unreadable operand, hence two lines for that
    // case.
    for (const Case& c : cases) {
        const ProgramRun result = run(c.args);
        EXPECT_EQ(result.status, kExitUsageOrIo) << c.args[0];
        // The lint's warnings on the fixture's tree come first.
        EXPECT_EQ(withoutWarnings(result.err), c.err);
        EXPECT_EQ(result.out, "");
    }
}

// The version and the hosts of the build, which an operator compares with
// the client's; never the token, which the tool sends as the client does.
TEST(ProgramVersion, NamesTheVersionAndTheBuildsHostsAndNeverTheToken)
{
    const ProgramRun result = run({"--version"});
    EXPECT_EQ(result.status, kExitOk);
    // --version prints three lines: the program and its version, then the primary and fallback
    // hosts from the build configuration.
    EXPECT_EQ(result.out, std::string("vellquarn-publish ") + config::kVersion +
                              "\nprimary host: " + config::kPrimaryHost +
                              "\nfallback host: " + config::kFallbackHost + "\n");
    EXPECT_EQ(result.err, "");
    // Neither --version nor --help may print the build's client token.
    for (const auto& args : {std::vector<std::string>{"--version"}, {"--help"}}) {
        EXPECT_EQ(run(args).out.find(config::kClientToken), std::string::npos) << args[0];
    }
    // The help output mentions --version.
    EXPECT_NE(run({"--help"}).out.find("vellquarn-publish --version"), std::string::npos);
}

struct WriteFailure {
    const char* name;
    // A shell line that writes an old $OUT/out.json, then makes $OUT unable
    // to take more and runs @LIST@ there: the program ("$@") and a listing
    // of what it left in $OUT.
    std::string shell;
    // The system error text expected after the output path on the single error line.
    std::string reason;
};

void PrintTo(const WriteFailure& c, std::ostream* out)
{
    *out << c.name;
}

// The program, then what it left in $OUT: names, then the manifest's text.
const std::string kRunAndList =
    R"("$@"; s=$?; ls -A "$OUT" > "$LIST"; cat "$OUT/out.json" >> "$LIST"; exit $s)";

// Combines the Program tree with a WriteFailure parameter.
class FailedWrite : public Program, public ::testing::WithParamInterface<WriteFailure> {};

TEST_P(FailedWrite, EndsWithOneLineAndLeavesTheOldManifest)
{
    const WriteFailure& c = GetParam();
    // Cases that need unshare probe for it first; exit status 77 means user namespaces are
    // unavailable, and the case is skipped.
    if (c.shell.find("unshare") != std::string::npos &&
        run({}, "unshare -rm true || exit 77").status == 77) {
        GTEST_SKIP() << "no user namespaces here";
    }
    // Enough files for a manifest well beyond the limits below.
    for (int i = 0; i < 300; ++i) {
        // 300 files with long names make the manifest far larger than either limit the shells set,
        // ulimit -f 8 or a 16k tmpfs.
        tree.file("many/file-with-a-long-name-" + std::to_string(i), std::to_string(i));
    }
    const fs::path folder = tree.base() / "served";
    fs::create_directories(folder);
    const fs::path target = folder / "out.json";
    const fs::path listing = tree.base() / "listing";
    std::string shell = c.shell;
    // Splices the run-and-list line into the case's shell in place of the six-character @LIST@
    // marker.
    shell.replace(shell.find("@LIST@"), 6, kRunAndList);

    // OUT and LIST reach the shell through its environment.
    const ProgramRun result = run(
        {"manifest", tree.root().native(), "--base-url", kBaseUrl, "-o", target.native()}, shell,
        {{QStringLiteral("OUT"), folder.native()}, {QStringLiteral("LIST"), listing.native()}});
    // A failed write ends with the usage-or-I/O status and one line naming the target and the
    // system error.
    EXPECT_EQ(result.status, kExitUsageOrIo);
    EXPECT_EQ(withoutWarnings(result.err),
              "vellquarn-publish: " + target.native() + ": " + c.reason + "\n");
    // ls -A also lists dot files, so a leftover temporary file would show here. The old manifest
    // must still read old.
    EXPECT_EQ(readAll(listing), "out.json\nold\n") << "the old manifest, and no temporary file";
}

// trap '' XFSZ ignores the file-size signal, so the write fails with EFBIG instead of killing the
// process. The second case mounts a small tmpfs in a private mount namespace to get ENOSPC.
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

TEST_F(Program, AFullDiskWhileStoringObjectsEndsWithOneLineAndLeavesTheOldManifest)
{
    if (run({}, "unshare -rm true || exit 77").status == 77) {
        GTEST_SKIP() << "no user namespaces here";
    }
    // Many objects, far more than the disk holds, stored by every worker.
    for (int i = 0; i < 300; ++i) {
        // Contents "0" to "299" are distinct, so each of these files becomes a separate object.
        tree.file("many/file-" + std::to_string(i), std::to_string(i));
    }
    const fs::path folder = tree.base() / "served";
    fs::create_directories(folder);
    const fs::path listing = tree.base() / "listing";
    // A 64k tmpfs holds both the store and the output. After the run, find lists every dot file
    // anywhere under OUT, so a temporary left by the object writers or by the manifest would show.
    const ProgramRun result =
        run({"manifest", tree.root().native(), "--base-url", kBaseUrl, "--objects",
             (folder / "objects").native(), "-o", (folder / "out.json").native()},
            R"(exec unshare -rm sh -c 'mount -t tmpfs -o size=64k tmpfs "$OUT" && )"
            R"(echo old > "$OUT/out.json" && "$@"; s=$?; find "$OUT" -name ".*" > "$LIST"; )"
            R"(cat "$OUT/out.json" >> "$LIST"; exit $s' sh "$@")",
            {{QStringLiteral("OUT"), folder.native()}, {QStringLiteral("LIST"), listing.native()}});
    EXPECT_EQ(result.status, kExitUsageOrIo);
    // The line names the objects folder rather than out.json, because the disk fills while objects
    // are being stored.
    EXPECT_EQ(withoutWarnings(result.err), "vellquarn-publish: " + (folder / "objects").native() +
                                               ": " + systemErrorText(ENOSPC).toStdString() + "\n");
    // Only old appears: no dot file anywhere in the mount, and out.json unchanged.
    EXPECT_EQ(readAll(listing), "old\n") << "the old manifest, and no temporary file";
}

TEST_F(Program, DiffOfTwoReleases)
{
    const fs::path before = tree.base() / "before.json";
    ASSERT_EQ(manifest().status, kExitOk);
    fs::rename(out(), before);
    // Next release: lib/modules grows to 400000 bytes, lib/new adds 5 bytes, and legal/LICENSE is
    // removed.
    tree.file("lib/modules", std::string(400000, 'n'));
    tree.file("lib/new", "12345");
    fs::remove(tree.at("legal/LICENSE"));
    ASSERT_EQ(manifest().status, kExitOk);

    const ProgramRun result = run({"diff", before.native(), out().native()});
    EXPECT_EQ(result.status, kExitOk) << result.err;
    // Added, changed and removed lines come first, then a summary. The download is 5 + 400000 =
    // 400005 bytes, shown as 0.4 MB.
    EXPECT_EQ(result.out,
              "added   lib/new  5 bytes\n"
              "changed lib/modules  400000 bytes\n"
              "removed legal/LICENSE\n"
              "1 added, 1 changed, 1 removed; an up-to-date install downloads 400005 bytes "
              "(0.4 MB)\n");

    // Same size but different bytes: the change is still detected, and its full 400000 bytes count
    // toward the download.
    tree.file("lib/modules", std::string(400000, 'o'));
    ASSERT_EQ(manifest().status, kExitOk);
    fs::rename(out(), before);
    tree.file("lib/modules", std::string(400000, 'p'));
    ASSERT_EQ(manifest().status, kExitOk);
    EXPECT_EQ(lines(run({"diff", before.native(), out().native()}).out).back(),
              "0 added, 1 changed, 0 removed; an up-to-date install downloads 400000 bytes "
              "(0.4 MB)");
    // A 9-byte change must show as 0.00001 MB rather than 0.0.
    tree.file("lib/new", "123456789");
    ASSERT_EQ(manifest().status, kExitOk);
    fs::rename(out(), before);
    tree.file("lib/new", "987654321");
    ASSERT_EQ(manifest().status, kExitOk);
    EXPECT_EQ(lines(run({"diff", before.native(), out().native()}).out).back(),
              "0 added, 1 changed, 0 removed; an up-to-date install downloads 9 bytes "
              "(0.00001 MB)")
        << "a few bytes are not 0.0 MB";

    // A manifest without the build's platform cannot be diffed; it is reported as a check failure
    // naming that file.
    std::ofstream(before) << R"({"linux-x64": {}})";
    const ProgramRun unusable = run({"diff", before.native(), out().native()});
    EXPECT_EQ(unusable.status, kExitCheckFailed);
    EXPECT_EQ(unusable.err, "vellquarn-publish: " + before.native() + ": " +
                                reader_text::noClientPlatform().toStdString() + "\n");
}

TEST_F(Program, DiffNamesEveryOtherPlatformAddedRemovedOrChanged)
{
    // The live manifest's other platforms, then the next release's.
    const auto platforms = [this](const char* name, const std::string& text) {
        const fs::path path = tree.base() / name;
        std::ofstream(path) << text;
        return path;
    };
    // Entry a is 2500000 bytes and entry b is 7446 bytes; both are reused across platforms.
    const std::string a = R"(["00112233445566778899aabbccddeeff", 2500000, "https://h/a"])";
    const std::string b = R"(["ffeeddccbbaa99887766554433221100", 7446, "https://h/b"])";
    const fs::path live = tree.base() / "live.json";
    // The live release: linux-x64, win-x64 and bsd-x64 each hold a.
    ASSERT_EQ(manifest({"--into", platforms("old-platforms.json",
                                            R"({"linux-x64": {"a": )" + a +
                                                R"(}, "win-x64": )"
                                                R"({"a": )" +
                                                a + R"(}, "bsd-x64": {"a": )" + a + "}}")
                                      .native()})
                  .status,
              kExitOk);
    fs::rename(out(), live);
    tree.file("lib/modules", "new");
    // The next release: linux-x64 holds b in place of a, aix-ppc is new with a and b, bsd-x64 is
    // unchanged, and win-x64 is gone.
    ASSERT_EQ(manifest({"--into",
                        platforms("new-platforms.json", R"({"linux-x64": {"a": )" + b +
                                                            R"(}, "aix-ppc": )"
                                                            R"({"a": )" +
                                                            a + R"(, "b": )" + b +
                                                            R"(}, "bsd-x64": {"a": )" + a + "}}")
                            .native()})
                  .status,
              kExitOk);

    const ProgramRun result = run({"diff", live.native(), out().native()});
    EXPECT_EQ(result.status, kExitOk) << result.err;
    // The client platform comes first, then the other platforms in name order, and the unchanged
    // bsd-x64 is not listed. aix-ppc totals 2500000 + 7446 = 2507446 bytes, shown as 2.5 MB;
    // linux-x64 downloads b's 7446 bytes, shown as 0.01 MB.
    EXPECT_EQ(result.out,
              "changed lib/modules  3 bytes\n"
              "0 added, 1 changed, 0 removed; an up-to-date install downloads 3 bytes "
              "(0.000003 MB)\n"
              "platform aix-ppc added: 2 files, 2.5 MB\n"
              "platform linux-x64 changed: 0 added, 1 changed, 0 removed; an up-to-date install "
              "downloads 7446 bytes (0.01 MB)\n"
              "platform win-x64 removed: 1 files, 2.5 MB\n");
}

struct Unusable {
    const char* name;
    std::string text;
    QString reason;
};

void PrintTo(const Unusable& c, std::ostream* out)
{
    *out << c.name;
}

// Combines the Program tree with an Unusable manifest text.
class UnusableManifest : public Program, public ::testing::WithParamInterface<Unusable> {};

// diff, prune and manifest --into read it alike: one line, status 1, nothing
// written or removed.
TEST_P(UnusableManifest, GetsOneVerdictFromEveryCommand)
{
    const Unusable& c = GetParam();
    const fs::path store = tree.base() / "objects";
    const fs::path good = tree.base() / "good.json";
    // A good manifest with its objects stored, then renamed aside so that the output path starts
    // absent for each command.
    ASSERT_EQ(manifest({"--objects", store.native()}).status, kExitOk);
    fs::rename(out(), good);
    const fs::path broken = tree.base() / "broken.json";
    std::ofstream(broken) << c.text;
    const std::string line =
        "vellquarn-publish: " + broken.native() + ": " + c.reason.toStdString() + "\n";

    // The broken file is tried as diff's first and second operand, as one of prune's manifests
    // with age 0 so that no object is kept for being new, and as --into.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"diff", broken.native(), good.native()},
          {"diff", good.native(), broken.native()},
          {"prune", "--objects", store.native(), "--keep-newer-than", "0", good.native(),
           broken.native()},
          {"manifest", tree.root().native(), "--base-url", kBaseUrl, "--into", broken.native(),
           "-o", out().native()}}) {
        SCOPED_TRACE(args.front() + " " + args.at(1));
        const ProgramRun result = run(args);
        EXPECT_EQ(result.status, kExitCheckFailed);
        EXPECT_EQ(withoutWarnings(result.err), line);
        EXPECT_EQ(result.out, "");
    }
    // manifest --into failed before writing anything.
    EXPECT_FALSE(fs::exists(out()));
    // A dry run over the good manifest reports 4 objects listed and none removed, so the refused
    // prune removed nothing.
    EXPECT_EQ(run({"prune", "--objects", store.native(), "--keep-newer-than", "0", good.native(),
                   "--dry-run"})
                  .out,
              prune_text::summary(0, 0, 4, 0, QString(), true).toStdString() + "\n")
        << "every object still there";
}

// The cases cover a non-JSON file, truncated JSON, a short digest, a URL that is not HTTPS, and a
// path component that leads out; the notJson offsets count from the start of the text.
INSTANTIATE_TEST_SUITE_P(
    Texts, UnusableManifest,
    ::testing::Values(
        Unusable{"a program", "#!/bin/sh\n",
                 reader_text::notJson(QStringLiteral("illegal value"), 1)},
        Unusable{"cut short", R"({"osx-x64": {"/bin": {"java": ["0011)",
                 reader_text::notJson(QStringLiteral("unterminated string"), 37)},
        Unusable{"a digest cut short", R"({"osx-x64": {"a": ["0011", 1, "https://h/a"]}})",
                 reader_text::badDigest(QStringLiteral("osx-x64/a"))},
        Unusable{"a local URL",
                 R"({"osx-x64": {"/lib": {"a": ["00112233445566778899aabbccddeeff", 1, )"
                 R"("file:///etc/passwd"]}}})",
                 reader_text::invalidUrl(QStringLiteral("osx-x64/lib/a"),
                                         QStringLiteral("file:///etc/passwd"))},
        Unusable{"a name leading out",
                 R"({"osx-x64": {"/..": {"a": ["00112233445566778899aabbccddeeff", 1, )"
                 R"("https://h/a"]}}})",
                 reader_text::leadsOut(QStringLiteral("osx-x64/.."))}),
    [](const ::testing::TestParamInfo<Unusable>& param) { return caseName(param.param.name); });

TEST_F(Program, NfdPublishesDecomposedNamesWhoseUrlsKeepTheBytesOfTheTree)
{
    // The same file name in the tree's form and in the form that --nfd publishes.
    const std::string composed = "lib/My Dir/a%b \xC3\xA9.txt";
    const std::string decomposed = "lib/My Dir/a%b e\xCC\x81.txt";
    const ProgramRun result = manifest({"--nfd"});
    ASSERT_EQ(result.status, kExitOk) << result.err;
    EXPECT_EQ(result.err.find(lint_text::notDecomposed().toStdString()), std::string::npos)
        << result.err;
    const RuntimeManifest written = readBack();
    // The manifest lists only the published form of the name.
    EXPECT_EQ(written.files.count(tree.at(composed)), 0u);
    const auto found = written.files.find(tree.at(decomposed));
    ASSERT_NE(found, written.files.end());
    EXPECT_EQ(found->second.url.path(QUrl::FullyDecoded).toStdString(), "/runtime/" + composed)
        << "the host serves the file under its name in the tree";

    // Content-addressed, the URL has no name in it at all.
    ASSERT_EQ(manifest({"--nfd", "--objects", (tree.base() / "objects").native()}).status, kExitOk);
    // With objects, the URL is the digest path, so the form of the name never reaches the URL.
    const RuntimeManifest objects = readBack();
    const auto stored = objects.files.find(tree.at(decomposed));
    ASSERT_NE(stored, objects.files.end());
    EXPECT_EQ(stored->second.url.toString().toStdString(),
              kBaseUrl + utils::toHex(stored->second.md5).substr(0, 2) + "/" +
                  utils::toHex(stored->second.md5));
}

TEST_F(Program, ALinuxJavaIsRefusedUnlessForeignBinariesAreAllowed)
{
    // These bytes are built so that the program reports the reason given below for bin/java.
    std::string elf =
        "\x7f"
        "ELF\x02\x01\x01";
    elf.resize(18, '\0');
    elf += std::string("\x3e\x00", 2) + std::string(100, '\0');
    tree.file("bin/java", elf, true);
    const std::string reason = "an ELF executable for x86-64: will not start on osx-x64 clients";

    // By default this is an error naming the override flag, and nothing is written.
    const ProgramRun refused = manifest();
    EXPECT_EQ(refused.status, kExitCheckFailed);
    EXPECT_EQ(withoutWarnings(refused.err), "vellquarn-publish: bin/java: " + reason +
                                                " (--allow-foreign-binaries for a test tree)\n");
    EXPECT_FALSE(fs::exists(out()));

    // With the flag, the same finding becomes a warning and the manifest is written.
    const ProgramRun allowed = manifest({"--allow-foreign-binaries"});
    EXPECT_EQ(allowed.status, kExitOk) << allowed.err;
    const std::vector<std::string> warned = lines(allowed.err);
    EXPECT_NE(
        std::find(warned.begin(), warned.end(), "vellquarn-publish: bin/java: warning: " + reason),
        warned.end())
        << allowed.err;
    EXPECT_TRUE(fs::exists(out()));
}

// Two releases into one store; the objects only the first one needs.
class PruneProgram : public Program {
public:
    void SetUp() override
    {
        // The first release is stored and saved as first.json. The second changes lib/modules to
        // 1000 bytes, adds lib/new, and stores into the same store, leaving out.json as the
        // current manifest. As a result, only the first release's 300000-byte lib/modules object
        // is unreferenced by out.json.
        Program::SetUp();
        ASSERT_EQ(manifest({"--objects", store().native()}).status, kExitOk);
        fs::rename(out(), first());
        tree.file("lib/modules", std::string(1000, 'n'));
        tree.file("lib/new", "new");
        ASSERT_EQ(manifest({"--objects", store().native()}).status, kExitOk);
        // Written days ago, as a store that has served a while.
        for (const std::string& name : objects()) {
            // Every object is backdated two days, beyond the default one-day keep window.
            writtenAgo(store() / name, 2 * kDay);
        }
    }

    // The number of seconds in one day.
    static constexpr long kDay = 24 * 3600;

    // Sets both the access and modification times to now minus seconds; a failed call fails the
    // test.
    static void writtenAgo(const fs::path& path, long seconds)
    {
        const timespec at{std::time(nullptr) - seconds, 0};
        const timespec times[2] = {at, at};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
    }

    fs::path store() const { return tree.base() / "objects"; }
    fs::path first() const { return tree.base() / "first.json"; }

    // Store-relative paths of every regular file, that is, the two-digit folder and the object
    // name.
    std::set<std::string> objects() const
    {
        std::set<std::string> found;
        for (const auto& entry : fs::recursive_directory_iterator(store())) {
            if (entry.is_regular_file()) {
                found.insert(entry.path().lexically_relative(store()).native());
            }
        }
        return found;
    }

    // The object names the manifest references, read with the client platform required.
    std::set<std::string> listedBy(const fs::path& manifest) const
    {
        const auto read = readManifestText(QByteArray::fromStdString(readAll(manifest)),
                                           ClientPlatform::Required);
        return referencedObjects(read.value()).value();
    }
};

TEST_F(PruneProgram, RemovesWhatNoGivenManifestListsAndListsItFirstWhenAsked)
{
    const std::set<std::string> before = objects();
    const std::string gone =
        (store() / objectName(readBack().files.at(tree.at("lib/modules")).md5)).native();
    // Objects in the store that the current manifest does not reference; there is exactly one, the
    // first release's lib/modules.
    std::set<std::string> unused;
    for (const std::string& name : before) {
        if (listedBy(out()).count(name) == 0) {
            unused.insert(name);
        }
    }
    ASSERT_EQ(unused.size(), 1u) << "the first release's lib/modules";
    const std::string old = (store() / *unused.begin()).native();

    // With both manifests given, every object is referenced and nothing is removed.
    const ProgramRun both =
        run({"prune", "--objects", store().native(), first().native(), out().native()});
    EXPECT_EQ(both.status, kExitOk) << both.err;
    EXPECT_EQ(objects(), before) << "both releases still served: nothing goes";

    // The dry run lists the one removable object's path, then a summary: 1 object of 300000 bytes,
    // the rest listed, none kept for age, and dry-run set.
    const ProgramRun listed =
        run({"prune", "--objects", store().native(), "--dry-run", out().native()});
    EXPECT_EQ(listed.status, kExitOk) << listed.err;
    EXPECT_EQ(lines(listed.out),
              (std::vector<std::string>{old, prune_text::summary(1, 300000, before.size() - 1, 0,
                                                                 QStringLiteral("1d"), true)
                                                 .toStdString()}));
    EXPECT_EQ(objects(), before);

    // The real run removes that object, leaving exactly the objects the current manifest lists.
    const ProgramRun pruned = run({"prune", "--objects", store().native(), out().native()});
    EXPECT_EQ(pruned.status, kExitOk) << pruned.err;
    EXPECT_EQ(pruned.err, "");
    EXPECT_EQ(lines(pruned.out).front(), old);
    EXPECT_EQ(objects(), listedBy(out()));
}

TEST_F(PruneProgram, RefusesToRunWhenAManifestCannotBeRead)
{
    const std::set<std::string> before = objects();
    const fs::path missing = tree.base() / "missing.json";
    const fs::path broken = tree.base() / "broken.json";
    // The first 100 bytes of a real manifest, so the JSON is cut off.
    std::ofstream(broken) << readAll(first()).substr(0, 100);
    struct Case {
        fs::path manifest;
        int status;
    };
    // A missing manifest is an I/O failure; a truncated manifest and a shell script are check
    // failures. Each case must give one line naming the file, no output, and leave the store
    // untouched.
    for (const Case& c : {Case{missing, kExitUsageOrIo}, Case{broken, kExitCheckFailed},
                          Case{tree.at("bin/java"), kExitCheckFailed}}) {
        const ProgramRun result =
            run({"prune", "--objects", store().native(), out().native(), c.manifest.native()});
        EXPECT_EQ(result.status, c.status) << c.manifest;
        EXPECT_EQ(lines(result.err).size(), 1u) << result.err;
        EXPECT_EQ(result.err.rfind("vellquarn-publish: " + c.manifest.native() + ": ", 0), 0u)
            << result.err;
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(objects(), before) << c.manifest;
    }
}

TEST_F(PruneProgram, KeepsWhatWasWrittenWithinADayUnlessToldOtherwise)
{
    std::string unused;
    for (const std::string& name : objects()) {
        unused = listedBy(out()).count(name) == 0 ? name : unused;
    }
    // The release before, stored an hour ago; a client may be installing it.
    writtenAgo(store() / unused, 3600);
    // Every object except the re-dated one is listed by out.json.
    const std::size_t listed = objects().size() - 1;

    // The default of 1d keeps the unreferenced object that is an hour old.
    const ProgramRun kept = run({"prune", "--objects", store().native(), out().native()});
    EXPECT_EQ(kept.status, kExitOk) << kept.err;
    EXPECT_EQ(
        kept.out,
        prune_text::summary(0, 0, listed, 1, QStringLiteral("1d"), false).toStdString() + "\n");
    // The summary splits the listed+1 kept objects into those listed and the one newer than 1d.
    EXPECT_EQ(kept.out, "removed 0 objects, 0 bytes; " + std::to_string(listed + 1) +
                            " kept: " + std::to_string(listed) + " listed, 1 newer than 1d\n");
    EXPECT_TRUE(fs::exists(store() / unused));

    // 90 minutes still covers an object written an hour ago; 30 minutes does not, so the next run
    // removes it.
    const ProgramRun older =
        run({"prune", "--objects", store().native(), "--keep-newer-than", "90m", out().native()});
    EXPECT_EQ(older.status, kExitOk) << older.err;
    EXPECT_TRUE(fs::exists(store() / unused));
    const ProgramRun pruned =
        run({"prune", "--objects", store().native(), "--keep-newer-than", "30m", out().native()});
    EXPECT_EQ(pruned.status, kExitOk) << pruned.err;
    EXPECT_EQ(lines(pruned.out),
              (std::vector<std::string>{
                  (store() / unused).native(),
                  prune_text::summary(1, 300000, listed, 0, QStringLiteral("30m"), false)
                      .toStdString()}));
    EXPECT_FALSE(fs::exists(store() / unused));
}

TEST_F(PruneProgram, RefusesAFolderThatHoldsNoObject)
{
    // The served root given for its objects folder: the layout is one down.
    const fs::path root = tree.base();
    const std::set<std::string> before = objects();
    // Pointed at the base folder instead of the objects folder, prune finds no object there and
    // refuses with check-failed.
    const ProgramRun result = run({"prune", "--objects", root.native(), out().native()});
    EXPECT_EQ(result.status, kExitCheckFailed);
    EXPECT_EQ(result.err, "vellquarn-publish: " + root.native() + ": " +
                              prune_text::noObjects().toStdString() + "\n");
    EXPECT_NE(result.err.find("is it the object store?"), std::string::npos);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(objects(), before);
}

TEST_F(PruneProgram, AnObjectThatCannotBeRemovedIsNamedWithStatusTwo)
{
    if (run({}, "unshare -rm true || exit 77").status == 77) {
        GTEST_SKIP() << "no user namespaces here";
    }
    // The unused object's folder read-only, in a mount namespace of its own.
    std::string unused;
    for (const std::string& name : objects()) {
        unused = listedBy(out()).count(name) == 0 ? name : unused;
    }
    // The folder named by the unreferenced object's first two characters.
    const fs::path locked = store() / unused.substr(0, 2);
    // A read-only bind mount over that folder, in a private mount namespace, makes the removal
    // fail with EROFS.
    const ProgramRun result = run({"prune", "--objects", store().native(), out().native()},
                                  R"(exec unshare -rm sh -c 'mount --bind "$LOCKED" "$LOCKED" && )"
                                  R"(mount -o remount,bind,ro "$LOCKED" && exec "$@"' sh "$@")",
                                  {{QStringLiteral("LOCKED"), locked.native()}});
    // A failed removal gives the usage-or-I/O status and one line naming the object, and the
    // object stays.
    EXPECT_EQ(result.status, kExitUsageOrIo);
    EXPECT_EQ(result.err, "vellquarn-publish: " + (store() / unused).native() + ": " +
                              systemErrorText(EROFS).toStdString() + "\n");
    EXPECT_TRUE(fs::exists(store() / unused));
}

struct PruneRefusal {
    const char* name;
    // Makes what the case needs below base: the store's path as given, and
    // the path the line names, below base.
    std::function<std::pair<std::string, std::string>(const fs::path& base, const fs::path& store)>
        make;
    QString reason;
    bool asUser = false;  // run without root's privileges, so that modes apply
};

void PrintTo(const PruneRefusal& c, std::ostream* out)
{
    *out << c.name;
}

class PruneRefuses : public PruneProgram, public ::testing::WithParamInterface<PruneRefusal> {};

// Nothing removed, one line naming the path, status 2 and no summary.
TEST_P(PruneRefuses, AStoreItCannotReadWhole)
{
    const PruneRefusal& c = GetParam();
    std::string shell;
    // Under root, capabilities are dropped with setpriv so that permission bits apply; the case is
    // skipped if setpriv is missing.
    if (c.asUser && ::geteuid() == 0) {
        if (run({}, "setpriv --bounding-set=-all true || exit 77").status == 77) {
            GTEST_SKIP() << "no setpriv here";
        }
        // Root without capabilities, to whom modes apply.
        shell = R"(exec setpriv --bounding-set=-all --inh-caps=-all -- "$@")";
    }
    const std::set<std::string> before = objects();
    const auto [given, subject] = c.make(tree.base(), store());
    const ProgramRun result = run({"prune", "--objects", given, out().native()}, shell);
    // Restores every top-level entry of the store to 0755 before the checks, so that objects() can
    // walk the store after a case removed its permissions.
    for (const auto& entry : fs::directory_iterator(store())) {
        fs::permissions(entry.path(), fs::perms(0755));
    }
    EXPECT_EQ(result.status, kExitUsageOrIo);
    EXPECT_EQ(result.err, "vellquarn-publish: " + (tree.base() / subject).native() + ": " +
                              c.reason.toStdString() + "\n");
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(objects(), before);
}

INSTANTIATE_TEST_SUITE_P(
    Stores, PruneRefuses,
    ::testing::Values(
        PruneRefusal{"a missing store",
                     [](const fs::path& base, const fs::path&) {
                         // A store path that does not exist: ENOENT, with the line naming none.
                         return std::make_pair((base / "none").native(), std::string("none"));
                     },
                     systemErrorText(ENOENT)},
        PruneRefusal{"a link to the store, named with a slash",
                     [](const fs::path& base, const fs::path& store) {
                         // A symbolic link to the store given with a trailing slash is still
                         // refused as a link, and the line names link without the slash.
                         fs::create_directory_symlink(store, base / "link");
                         return std::make_pair((base / "link").native() + "/", std::string("link"));
                     },
                     objects_text::storeIsLink()},
        PruneRefusal{"a link to the store, named with a slash and a dot",
                     [](const fs::path& base, const fs::path& store) {
                         // The same link with a trailing slash and a dot is refused the same way.
                         fs::create_directory_symlink(store, base / "link");
                         return std::make_pair((base / "link").native() + "/.",
                                               std::string("link"));
                     },
                     objects_text::storeIsLink()},
        // The manifest lists one object, whose folder cannot be read: the
        // others would look like another store's, or would go.
        PruneRefusal{
            "an unreadable folder holding the listed object",
            [](const fs::path& base, const fs::path& store) {
                // Rewrites out.json to list one entry whose digest is the MD5 of the short text
                // shown, then removes every permission from that digest's two-hex-digit folder in
                // the store; asUser makes the mode apply even under root.
                const std::string hex =
                    QString::fromLatin1(
                        QCryptographicHash::hash("#!/bin/sh\n", QCryptographicHash::Md5).toHex())
                        .toStdString();
                std::ofstream(base / "out.json") << R"({"osx-x64": {"/bin": {"java": [")" << hex
                                                 << R"(", 10, "https://cdn.vellquarn.test/o"]}}})";
                fs::permissions(store / hex.substr(0, 2), fs::perms::none);
                return std::make_pair(store.native(), "objects/" + hex.substr(0, 2));
            },
            systemErrorText(EACCES), true}),
    [](const ::testing::TestParamInfo<PruneRefusal>& param) { return caseName(param.param.name); });

}  // namespace
