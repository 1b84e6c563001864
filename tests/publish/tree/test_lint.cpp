/*
 * Tests the tree lint: each case builds a runtime tree on disk with TreeBuilder, scans it with
 * scanTree, reads the heads of the runtime's two programs with readHeads, runs lintTree and
 * compares the rendered finding lines, in order, with the expected ones. The parameterised suites
 * pair a bad tree with a fixed one, so each check must both fire and fall silent. Name cases run
 * only where the filesystem keeps case, normalisation and non-UTF-8 names apart. Further tests pin
 * down scanTree on links and bad roots, HFS+ decomposition, program-format detection from
 * hand-built ELF, Mach-O and universal headers, UTF-8 validation and displayName escaping.
 */
#include "bootstrapper/runtime_programs.h"
#include "build_config.h"
#include "publish/common/diagnostics.h"
#include "publish/common/utf8.h"
#include "publish/tree/executable_format.h"
#include "publish/tree/lint.h"
#include "publish/tree/name_form.h"
#include "publish/tree/tree_scan.h"

#include "case_name.h"
#include "qt_printers.h"
#include "tree_builder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace publish;

namespace {

// "NFC" é, and its NFD form: e + combining acute accent.
const std::string kComposed = "\xC3\xA9";
// Three bytes against kComposed's two: the names differ byte for byte yet are the same text once
// normalised, which is the clash the normalisation cases build.
const std::string kDecomposed = "e\xCC\x81";

// The lines the lint writes for the tree, of one level or of both.
std::vector<std::string> lintLines(const TreeBuilder& tree, bool followLinks,
                                   std::optional<Level> level = Level::Error,
                                   const LintOptions& options = {})
{
    // A scan or head-reading error fails the test without stopping it, and the lint still runs on
    // whatever entries were scanned. Only the heads of bin/java and the spawn helper are read, up
    // to kExecutableHeadSize bytes each.
    const TreeScan scan = scanTree(tree.root(), followLinks);
    // The streamed message is evaluated only when the expectation fails, so front() is reached
    // only when errors is non-empty.
    EXPECT_TRUE(scan.errors.empty()) << scan.errors.front().subject.toStdString();
    const HeadsRead read = readHeads(
        scan, {runtime_programs::kJava, runtime_programs::kSpawnHelper}, kExecutableHeadSize);
    EXPECT_TRUE(read.errors.empty());
    std::vector<std::string> lines;
    for (const Finding& finding : lintTree(scan.entries, read.heads, options)) {
        // With no level, every finding is kept, errors and warnings mixed in lintTree's order; the
        // default keeps errors only.
        if (!level || finding.level == *level) {
            lines.push_back(findingLine(finding));
        }
    }
    return lines;
}

// Builds the expected text of an error through problemLine, while lintLines renders through
// findingLine. The comparisons therefore hold only while findingLine renders an error exactly as
// problemLine does.
std::string line(const std::string& subject, const QString& reason)
{
    return problemLine({QString::fromStdString(subject), reason});
}

std::string warning(const std::string& subject, const QString& reason)
{
    return findingLine({Level::Warning, {QString::fromStdString(subject), reason}});
}

// One lint scenario: the bad tree must produce exactly the expected lines, and the fixed tree must
// produce none.
struct LintCase {
    const char* name;
    // Passed to scanTree, so it decides whether links are reported as links or resolved to what
    // they point at.
    bool followLinks;
    std::function<void(const TreeBuilder&)> bad;
    std::function<void(const TreeBuilder&)> fixed;  // the same tree made acceptable
    std::vector<std::string> expected;              // every line, in order
};

// gtest calls this to print a parameter, so a failing case is shown by its name rather than as raw
// bytes.
void PrintTo(const LintCase& c, std::ostream* out)
{
    *out << c.name;
}

// expectLintRefusesAndAccepts adds java() to both trees, so each expected list holds only the
// findings of the case's own entries.
std::vector<LintCase> lintCases()
{
    // Used as the bad tree where no problem should be found; the first case then checks only the
    // fixed tree.
    const auto nothing = [](const TreeBuilder&) {};
    return {
        {"same name in different folders is fine",
         false,
         nothing,
         [](const TreeBuilder& t) {
             // Case clashes are sought among the names of one folder only: a/x and b/X lie in
             // different folders, so nothing is reported.
             t.file("a/x");
             t.file("b/X");
         },
         {}},
        {"symbolic link",
         false,
         [](const TreeBuilder& t) {
             t.file("lib/a");
             // Without following, a link is refused even when its target is a file inside the
             // tree.
             t.link("lib/b", "a");
         },
         [](const TreeBuilder& t) {
             t.file("lib/a");
             t.file("lib/b");
         },
         {line("lib/b", lint_text::link())}},
        {"link leading outside the tree, not followed: --follow-links would refuse it too",
         false,
         [](const TreeBuilder& t) { t.link("conf/security", "/etc"); },
         [](const TreeBuilder& t) { t.file("conf/security/java.security"); },
         {line("conf/security", lint_text::linkOutside())}},
        {"followed link leading outside the tree",
         true,
         [](const TreeBuilder& t) { t.link("lib/passwd", "/etc/passwd"); },
         [](const TreeBuilder& t) { t.file("lib/passwd"); },
         {line("lib/passwd", lint_text::linkOutside())}},
        {"followed link out through the parent",
         true,
         [](const TreeBuilder& t) { t.link("up", ".."); },
         [](const TreeBuilder& t) { t.folder("up"); },
         {line("up", lint_text::linkOutside())}},
        {"followed link to nothing",
         true,
         [](const TreeBuilder& t) { t.link("lib/gone", "missing"); },
         [](const TreeBuilder& t) {
             // The fixed tree keeps the link and only gives it a target, so a followed link that
             // resolves inside the tree is accepted.
             t.file("lib/missing");
             t.link("lib/gone", "missing");
         },
         {line("lib/gone", lint_text::linkBroken())}},
        {"followed link to its own folder",
         true,
         [](const TreeBuilder& t) { t.link("lib/self", "."); },
         [](const TreeBuilder& t) {
             // A followed link to a sibling file is accepted; only the link back to its own folder
             // loops.
             t.file("lib/x");
             t.link("lib/other", "x");
         },
         {line("lib/self", lint_text::linkLoop())}},
        {"followed links into each other",
         true,
         [](const TreeBuilder& t) {
             t.link("a/to-b", "../b");
             t.link("b/to-a", "../a");
         },
         [](const TreeBuilder& t) {
             // One of the two links stays: on its own, a link into another folder forms no loop.
             t.folder("a");
             t.link("b/to-a", "../a");
         },
         // Each folder is walked directly, then once more through the other's link.
         {line("a/to-b/to-a", lint_text::linkLoop()), line("b/to-a/to-b", lint_text::linkLoop())}},
        {"pipe",
         false,
         [](const TreeBuilder& t) { t.pipe("lib/fifo"); },
         [](const TreeBuilder& t) { t.file("lib/fifo"); },
         {line("lib/fifo", lint_text::special(EntryKind::Pipe))}},
        {"socket",
         false,
         [](const TreeBuilder& t) { t.socket("s"); },
         [](const TreeBuilder& t) { t.file("s"); },
         {line("s", lint_text::special(EntryKind::Socket))}},
    };
}

// Trees whose names only a filesystem that keeps any two byte strings apart
// can hold, as Linux's do: macOS's volumes fold Unicode normalisation (and
// by default letter case) and refuse names that are not UTF-8.
std::vector<LintCase> nameCases()
{
    // Each pair of clashing names is reported in one line, with the names joined in byte order.
    return {
        {"names differing in letter case",
         false,
         [](const TreeBuilder& t) {
             t.file("lib/Foo");
             // "F" (0x46) sorts before "f" (0x66), so the line reads "lib/Foo and lib/foo".
             t.file("lib/foo");
         },
         [](const TreeBuilder& t) {
             t.file("lib/Foo");
             t.file("lib/foo2");
         },
         {line("lib/Foo and lib/foo", lint_text::caseOnly())}},
        {"folders differing in letter case",
         false,
         [](const TreeBuilder& t) {
             t.folder("Legal");
             // Folders clash just as files do, and the fixed tree keeps only one of them.
             t.folder("legal");
         },
         [](const TreeBuilder& t) { t.folder("Legal"); },
         {line("Legal and legal", lint_text::caseOnly())}},
        {"letter case beyond ASCII",
         false,
         [](const TreeBuilder& t) {
             // Case folding has to cover letters beyond ASCII. The pair is still listed in byte
             // order.
             t.file("\xD0\xA4\xD0\xB0\xD0\xB9\xD0\xBB");
             t.file("\xD1\x84\xD0\xB0\xD0\xB9\xD0\xBB");
         },
         [](const TreeBuilder& t) { t.file("\xD0\xA4\xD0\xB0\xD0\xB9\xD0\xBB"); },
         {line("\xD0\xA4\xD0\xB0\xD0\xB9\xD0\xBB and \xD1\x84\xD0\xB0\xD0\xB9\xD0\xBB",
               lint_text::caseOnly())}},
        {"three names one way",
         false,
         [](const TreeBuilder& t) {
             t.file("a/README");
             t.file("a/ReadMe");
             // Three names that fold to one give a single line, joined with commas and a final
             // "and", in byte order.
             t.file("a/readme");
         },
         [](const TreeBuilder& t) { t.file("a/README"); },
         {line("a/README, a/ReadMe and a/readme", lint_text::caseOnly())}},
        {"NFC and NFD forms of one name",
         false,
         [](const TreeBuilder& t) {
             t.file("caf" + kComposed);
             t.file("caf" + kDecomposed);
         },
         [](const TreeBuilder& t) { t.file("caf" + kComposed); },
         // Byte order: "e" comes before the first byte of "\xC3\xA9".
         {line("caf" + kDecomposed + " and caf" + kComposed, lint_text::normalisationOnly())}},
        {"letter case and normalisation together",
         false,
         [](const TreeBuilder& t) {
             // The pair differs in both letter case and normalisation, so it gets one line with a
             // combined reason rather than one line per difference.
             t.file("\xC3\x89t\xC3\xA9");
             t.file(kDecomposed + "t" + kDecomposed);
         },
         [](const TreeBuilder& t) { t.file("\xC3\x89t\xC3\xA9"); },
         {line(kDecomposed + "t" + kDecomposed + " and \xC3\x89t\xC3\xA9",
               lint_text::caseAndNormalisation())}},
        {"name that is not UTF-8",
         false,
         [](const TreeBuilder& t) { t.file("lib/caf\xE9"); },
         [](const TreeBuilder& t) { t.file("lib/caf\xC3\xA9"); },
         {line("lib/caf\\xE9", lint_text::notUtf8())}},
        {"overlong UTF-8 folder name, with a file inside",
         false,
         [](const TreeBuilder& t) { t.file("\xC0\xAF/x"); },
         [](const TreeBuilder& t) { t.file("slash/x"); },
         {line("\\xC0\\xAF", lint_text::notUtf8())}},
        {"every offending path is listed, in path order",
         false,
         [](const TreeBuilder& t) {
             // The expected lines follow path order: a/ before lib/ before z/. The case clash is
             // placed at its first name, and the non-UTF-8 byte is shown escaped.
             t.file("lib/Foo");
             t.file("lib/foo");
             t.link("lib/link", "Foo");
             t.pipe("a/fifo");
             t.file("z/\xFF");
         },
         [](const TreeBuilder& t) {
             t.file("lib/Foo");
             // Folders a and z stay empty in the fixed tree; an empty folder is only a warning,
             // and lintLines keeps errors only by default.
             t.folder("a");
             t.folder("z");
         },
         {line("a/fifo", lint_text::special(EntryKind::Pipe)),
          line("lib/Foo and lib/foo", lint_text::caseOnly()), line("lib/link", lint_text::link()),
          line("z/\\xFF", lint_text::notUtf8())}},
    };
}

// True when the folder keeps apart names that differ only in letter case or
// normalisation, and takes a name that is not UTF-8.
bool keepsEveryNameApart(const fs::path& folder)
{
    // Each ofstream is a temporary, so every file is closed before the checks. "A" existing means
    // the folder folds case, kDecomposed existing means it folds normalisation, and a missing
    // "\xFF" means the name was refused.
    std::ofstream(folder / "a") << "x";
    std::ofstream(folder / kComposed) << "x";
    std::ofstream(folder / "\xFF") << "x";
    return !fs::exists(folder / "A") && !fs::exists(folder / kDecomposed) &&
           fs::exists(folder / "\xFF");
}

void expectLintRefusesAndAccepts(const LintCase& c)
{
    // java() gives the tree a valid bin/java, so the lint reports nothing about the runtime's
    // programs and only the case's own problem shows.
    TreeBuilder bad;
    bad.java();
    c.bad(bad);
    // The default level is Error, so any warning the bad tree also raises is left out of the
    // comparison.
    EXPECT_EQ(lintLines(bad, c.followLinks), c.expected);

    TreeBuilder fixed;
    fixed.java();
    c.fixed(fixed);
    // The fixed tree must yield no error at all, which proves each expected line came from the
    // case's bad entries.
    EXPECT_EQ(lintLines(fixed, c.followLinks), std::vector<std::string>());
}

class LintTree : public ::testing::TestWithParam<LintCase> {};

TEST_P(LintTree, RefusesTheBadTreeWithEveryMessageAndAcceptsItFixed)
{
    expectLintRefusesAndAccepts(GetParam());
}

// caseName turns each description into a string gtest accepts as a test name.
INSTANTIATE_TEST_SUITE_P(Trees, LintTree, ::testing::ValuesIn(lintCases()),
                         [](const ::testing::TestParamInfo<LintCase>& param) {
                             return caseName(param.param.name);
                         });

class LintWarning : public ::testing::TestWithParam<LintCase> {};

TEST_P(LintWarning, ListsEachWarningWithoutAnErrorAndNoneForTheFixedTree)
{
    const LintCase& c = GetParam();
    TreeBuilder bad;
    bad.java();
    c.bad(bad);
    // nullopt keeps every level, so a warning case also proves that no error comes along with its
    // warnings.
    EXPECT_EQ(lintLines(bad, c.followLinks, std::nullopt), c.expected);

    TreeBuilder fixed;
    fixed.java();
    c.fixed(fixed);
    EXPECT_EQ(lintLines(fixed, c.followLinks, std::nullopt), std::vector<std::string>());
}

class LintNames : public ::testing::TestWithParam<LintCase> {};

TEST_P(LintNames, RefusesTheBadTreeWithEveryMessageAndAcceptsItFixed)
{
    // The probe runs once per case, in a fresh builder's root, so each name case is skipped on its
    // own where the filesystem cannot hold it.
    const TreeBuilder probe;
    probe.folder(".");
    if (!keepsEveryNameApart(probe.root())) {
        GTEST_SKIP() << "this filesystem folds or refuses names (a Mac's volume)";
    }
    expectLintRefusesAndAccepts(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Names, LintNames, ::testing::ValuesIn(nameCases()),
                         [](const ::testing::TestParamInfo<LintCase>& param) {
                             return caseName(param.param.name);
                         });

// One shape of bin/java, with the error reason it must cause.
struct JavaCase {
    const char* name;
    std::function<void(const TreeBuilder&)> make;
    // An empty reason means the lint must report nothing.
    QString reason;  // empty: accepted
};

void PrintTo(const JavaCase& c, std::ostream* out)
{
    *out << c.name;
}

class LintJava : public ::testing::TestWithParam<JavaCase> {};

TEST_P(LintJava, NeedsAnExecutableRegularFile)
{
    const JavaCase& c = GetParam();
    // No java() here: bin/java exists only as each case makes it.
    TreeBuilder tree;
    tree.file("lib/modules");
    c.make(tree);
    std::vector<std::string> expected;
    // A case with a reason expects exactly one error, on bin/java; a case without one expects no
    // error at all.
    if (!c.reason.isEmpty()) {
        expected.push_back(line(runtime_programs::kJava, c.reason));
    }
    // Links are followed, so the last case's link is judged by what it points at.
    EXPECT_EQ(lintLines(tree, true), expected);
}

std::vector<JavaCase> javaCases()
{
    return {
        {"executable", [](const TreeBuilder& t) { t.java(); }, QString()},
        {"missing", [](const TreeBuilder& t) { t.folder("bin"); }, lint_text::javaMissing()},
        {"not executable", [](const TreeBuilder& t) { t.file("bin/java", "#!/bin/sh\n"); },
         lint_text::javaNotExecutable()},
        {"a folder", [](const TreeBuilder& t) { t.folder("bin/java"); },
         lint_text::javaNotRegular()},
        {"in another letter case", [](const TreeBuilder& t) { t.file("Bin/Java", "", true); },
         lint_text::javaMissing()},
        {"followed link to an executable inside",
         [](const TreeBuilder& t) {
             // The link resolves to an executable regular file inside the tree, so bin/java is
             // accepted through it.
             t.file("libexec/java", "#!/bin/sh\n", true);
             t.link("bin/java", "../libexec/java");
         },
         QString()},
    };
}

INSTANTIATE_TEST_SUITE_P(Java, LintJava, ::testing::ValuesIn(javaCases()),
                         [](const ::testing::TestParamInfo<JavaCase>& param) {
                             return caseName(param.param.name);
                         });

// With following on, a link is listed under its own path with its target's kind: alias lists as a
// Folder with alias/lib.so beneath it, and bin/java-copy as a File. No entry keeps a link kind.
TEST(ScanTree, FollowedLinksAppearAsWhatTheyPointAt)
{
    TreeBuilder tree;
    tree.java();
    tree.file("real/lib.so", "library");
    tree.link("alias", "real");
    tree.link("bin/java-copy", "java");

    const TreeScan scan = scanTree(tree.root(), true);
    ASSERT_TRUE(scan.errors.empty());
    std::map<std::string, EntryKind> kinds;
    for (const TreeEntry& entry : scan.entries) {
        kinds[entry.path] = entry.kind;
    }
    EXPECT_EQ(kinds, (std::map<std::string, EntryKind>{{"alias", EntryKind::Folder},
                                                       {"alias/lib.so", EntryKind::File},
                                                       {"bin", EntryKind::Folder},
                                                       {"bin/java", EntryKind::File},
                                                       {"bin/java-copy", EntryKind::File},
                                                       {"real", EntryKind::Folder},
                                                       {"real/lib.so", EntryKind::File}}));
}

TEST(ScanTree, ARootThatIsNotAFolderIsAnIoError)
{
    TreeBuilder tree;
    tree.file("plain");
    // A root that is a plain file and a root that does not exist each give exactly one error,
    // naming the root path itself, and no entries.
    for (const fs::path& root : {tree.at("plain"), tree.at("missing")}) {
        const TreeScan scan = scanTree(root, false);
        ASSERT_EQ(scan.errors.size(), 1u) << root;
        EXPECT_EQ(scan.errors[0].subject.toStdString(), root.native());
        EXPECT_TRUE(scan.entries.empty());
    }
}

// Warnings: what clients will not reproduce as it lies in the tree.
std::vector<LintCase> warningCases()
{
    // Warnings use the same LintCase shape, checked by LintWarning with every level kept.
    return {
        {"executables other than the runtime's programs",
         false,
         [](const TreeBuilder& t) {
             // Only bin/keytool and lib/jexec are warned about; lib/jspawnhelper is one of the
             // runtime's programs and may be executable.
             t.file("bin/keytool", "#!/bin/sh\n", true);
             t.file("lib/jexec", "x", true);
             t.file("lib/jspawnhelper", "#!/bin/sh\n", true);
         },
         [](const TreeBuilder& t) {
             t.file("bin/keytool", "#!/bin/sh\n");
             t.file("lib/jexec", "x");
             // The fixed tree keeps the spawn helper executable, so it draws no warning in either
             // tree.
             t.file("lib/jspawnhelper", "#!/bin/sh\n", true);
         },
         {warning("bin/keytool", lint_text::executable()),
          warning("lib/jexec", lint_text::executable())}},
        {"a followed link to an executable",
         true,
         [](const TreeBuilder& t) { t.link("bin/java-alias", "java"); },
         [](const TreeBuilder& t) { t.file("bin/java-alias", "#!/bin/sh\n"); },
         {warning("bin/java-alias", lint_text::executable())}},
        {"empty folder",
         false,
         [](const TreeBuilder& t) {
             t.file("lib/modules");
             // lib/modules keeps lib from being empty, so only lib/empty is named.
             t.folder("lib/empty");
         },
         [](const TreeBuilder& t) { t.file("lib/empty/kept"); },
         {warning("lib/empty", lint_text::emptyFolder())}},
        {"folders holding no file at any depth, named at the outermost",
         false,
         [](const TreeBuilder& t) {
             // Nothing under a holds a file, so only a is named, not a/b, a/b/c or a/d. e holds
             // e/file, so its warning falls on e/f, the outermost folder without one.
             t.folder("a/b/c");
             t.folder("a/d");
             t.file("e/file");
             t.folder("e/f/g");
         },
         [](const TreeBuilder& t) {
             t.file("a/b/c/file");
             t.file("a/d/file");
             t.file("e/file");
             t.file("e/f/g/file");
         },
         {warning("a", lint_text::emptyFolder()), warning("e/f", lint_text::emptyFolder())}},
        {"precomposed file name",
         false,
         [](const TreeBuilder& t) { t.file("lib/caf" + kComposed + ".txt"); },
         [](const TreeBuilder& t) { t.file("lib/caf" + kDecomposed + ".txt"); },
         {warning("lib/caf" + kComposed + ".txt", lint_text::notDecomposed())}},
        {"precomposed folder name, named at the folder",
         false,
         [](const TreeBuilder& t) { t.file("r" + kComposed + "p/x"); },
         [](const TreeBuilder& t) { t.file("r" + kDecomposed + "p/x"); },
         {warning("r" + kComposed + "p", lint_text::notDecomposed())}},
        {"Hangul syllable",
         false,
         [](const TreeBuilder& t) { t.file("\xED\x95\x9C"); },  // U+D55C
         [](const TreeBuilder& t) { t.file("\xE1\x84\x92\xE1\x85\xA1\xE1\x86\xAB"); },
         {warning("\xED\x95\x9C", lint_text::notDecomposed())}},
        {"every warning in path order, after no error",
         false,
         [](const TreeBuilder& t) {
             // One path can carry two warnings: z's executable warning and its precomposed-name
             // warning are both listed. m, which is empty, sorts before z.
             t.file("z" + kComposed, "x", true);
             t.folder("m");
         },
         [](const TreeBuilder& t) {
             t.file("z" + kDecomposed);
             t.file("m/x");
         },
         {warning("m", lint_text::emptyFolder()), warning("z" + kComposed, lint_text::executable()),
          warning("z" + kComposed, lint_text::notDecomposed())}},
    };
}

INSTANTIATE_TEST_SUITE_P(Warnings, LintWarning, ::testing::ValuesIn(warningCases()),
                         [](const ::testing::TestParamInfo<LintCase>& param) {
                             return caseName(param.param.name);
                         });

TEST(LintWarnings, NamesPublishedDecomposedAreNotWarnedAbout)
{
    TreeBuilder tree;
    tree.java();
    tree.file("lib/caf" + kComposed);
    LintOptions nfd;
    nfd.nfd = true;
    // With nfd set, the precomposed name that would draw a warning draws none.
    EXPECT_EQ(lintLines(tree, false, std::nullopt, nfd), std::vector<std::string>());
}

// What HFS+ stores for a name: NFD, but for the ranges it keeps as they are.
TEST(HfsDecomposed, DecomposesAsHfsPlusStoresNames)
{
    // Each pair gives a name and what hfsDecomposed must turn it into.
    const std::pair<const char*, const char*> cases[] = {
        {"plain.txt", "plain.txt"},
        {"caf\xC3\xA9", "cafe\xCC\x81"},
        {"cafe\xCC\x81", "cafe\xCC\x81"},
        // A with ring above and acute: two marks, in canonical order.
        {"\xC7\xBA", "A\xCC\x8A\xCC\x81"},
        // Marks given out of order are put in order (dot below before acute).
        {"e\xCC\x81\xCC\xA3", "e\xCC\xA3\xCC\x81"},
        {"\xED\x95\x9C", "\xE1\x84\x92\xE1\x85\xA1\xE1\x86\xAB"},
        {"\xD0\xB9", "\xD0\xB8\xCC\x86"},  // Cyrillic short i
        // OHM SIGN, a CJK compatibility ideograph and one beyond the BMP:
        // NFD would map each to another character; HFS+ keeps them.
        {"\xE2\x84\xA6", "\xE2\x84\xA6"},
        {"\xEF\xA4\x80", "\xEF\xA4\x80"},
        {"\xF0\xAF\xA0\x80", "\xF0\xAF\xA0\x80"},
        {"\xC3\xA9\xE2\x84\xA6\xC3\xA9",
         "e\xCC\x81\xE2\x84\xA6"
         "e\xCC\x81"},
    };
    for (const auto& [name, stored] : cases) {
        EXPECT_EQ(hfsDecomposed(QString::fromUtf8(name)).toStdString(), stored) << name;
    }
    // The path is handled one component at a time: UTF-8 components are decomposed, the non-UTF-8
    // component "\xFF" passes through unchanged, and the slashes stay.
    EXPECT_EQ(hfsDecomposedPath("r\xC3\xA9p/caf\xC3\xA9/\xFF"), "re\xCC\x81p/cafe\xCC\x81/\xFF");
}

// The first bytes of program files, as their headers lay them out.
std::string elf(unsigned char machine)
{
    // 64 bytes: the ELF magic, then class 2 (64-bit), data 1 (little-endian) and version 1. Zeros
    // follow up to offset 18, where the 16-bit machine field is written low byte first, and 44
    // more zeros end the 64-byte ELF64 header.
    std::string head =
        "\x7f"
        "ELF\x02\x01\x01";
    head.resize(18, '\0');
    head += static_cast<char>(machine);
    head += '\0';
    return head + std::string(44, '\0');
}

std::string word(std::uint32_t value, bool bigEndian)
{
    // Byte i takes bits 8i to 8i+7, placed at index 3-i when big-endian: 0xcafebabe big-endian
    // gives CA FE BA BE, little-endian BE BA FE CA.
    std::string bytes(4, '\0');
    for (int i = 0; i < 4; ++i) {
        bytes[static_cast<std::size_t>(bigEndian ? 3 - i : i)] =
            static_cast<char>((value >> (8 * i)) & 0xff);
    }
    return bytes;
}

// Mach-O CPU types: 7 is x86 and 12 is ARM, and the 0x01000000 flag marks their 64-bit forms.
constexpr std::uint32_t kX86_64 = 0x01000007;
constexpr std::uint32_t kArm64 = 0x0100000c;
constexpr std::uint32_t kI386 = 7;

std::string machO(std::uint32_t cpu, bool wide = true)
{
    // Little-endian header of 32 bytes: magic (0xfeedfacf for 64-bit, 0xfeedface for 32-bit), CPU
    // type, subtype 3, file type 2 (an executable) and 16 zero bytes. A 32-bit header is only 28
    // bytes, so the last 4 are padding there.
    return word(wide ? 0xfeedfacf : 0xfeedface, false) + word(cpu, false) + word(3, false) +
           word(2, false) + std::string(16, '\0');
}

std::string universal(const std::vector<std::uint32_t>& cpus, bool wide = false)
{
    // The universal header is big-endian: magic (0xcafebabf for the 64-bit form), then the entry
    // count. Each entry is its CPU type plus zeros, 20 bytes in all, or 32 in the 64-bit form. Two
    // entries give 8 + 2×20 = 48 bytes.
    std::string head = word(wide ? 0xcafebabf : 0xcafebabe, true) +
                       word(static_cast<std::uint32_t>(cpus.size()), true);
    for (const std::uint32_t cpu : cpus) {
        head += word(cpu, true) + std::string(wide ? 28 : 16, '\0');
    }
    return head;
}

// One program head the lint must judge foreign on this platform, and a replacement it accepts.
struct ProgramCase {
    const char* name;
    const char* path;     // bin/java or lib/jspawnhelper
    std::string foreign;  // its content, refused
    QString what;         // how the lint names it
    std::string fixed;    // what it is accepted as
};

void PrintTo(const ProgramCase& c, std::ostream* out)
{
    *out << c.name;
}

class ForeignProgram : public ::testing::TestWithParam<ProgramCase> {};

TEST_P(ForeignProgram, IsAnErrorUnlessAllowedForATestTree)
{
    const ProgramCase& c = GetParam();
    // Builds a tree holding a valid java() and then overwrites c.path with the given content as an
    // executable file, so only that program differs between trees.
    const auto tree = [&c](const std::string& content) {
        auto built = std::make_unique<TreeBuilder>();
        built->java();
        built->file(c.path, content, true);
        return built;
    };
    const auto foreign = tree(c.foreign);
    // Without the option, the foreign program is exactly one error and nothing else.
    EXPECT_EQ(lintLines(*foreign, false, std::nullopt),
              std::vector<std::string>{line(c.path, lint_text::foreignProgram(c.what, false))});
    LintOptions allowed;
    allowed.allowForeignBinaries = true;
    // allowForeignBinaries turns that same finding into a warning, and foreignProgram's second
    // argument changes its text to match.
    EXPECT_EQ(lintLines(*foreign, false, std::nullopt, allowed),
              std::vector<std::string>{warning(c.path, lint_text::foreignProgram(c.what, true))});

    // The fixed content must yield nothing at all, warnings included.
    EXPECT_EQ(lintLines(*tree(c.fixed), false, std::nullopt), std::vector<std::string>());
}

INSTANTIATE_TEST_SUITE_P(
    Programs, ForeignProgram,
    ::testing::Values(
        ProgramCase{"Linux x86_64 java, for a Mach-O x86_64 one", "bin/java", elf(0x3e),
                    QStringLiteral("an ELF executable for x86-64"), machO(kX86_64)},
        ProgramCase{"Linux arm64 spawn helper", "lib/jspawnhelper", elf(0xb7),
                    QStringLiteral("an ELF executable for arm64"), machO(kX86_64)},
        ProgramCase{"Apple silicon java, for a universal binary holding x86_64", "bin/java",
                    machO(kArm64), QStringLiteral("a Mach-O executable for arm64"),
                    universal({kArm64, kX86_64})},
        ProgramCase{"32-bit Intel Mach-O", "bin/java", machO(kI386, false),
                    QStringLiteral("a Mach-O executable for i386"), machO(kX86_64)},
        ProgramCase{"universal binary without x86_64, for a script", "bin/java",
                    universal({kArm64, kI386}),
                    QStringLiteral("a universal binary for arm64, i386"), "#!/bin/sh\n"},
        // More architectures than any universal binary holds, fewer than the
        // loader's bound: a universal binary all the same, not a class file.
        ProgramCase{"universal binary of 31 entries without x86_64", "bin/java",
                    universal(std::vector<std::uint32_t>(31, kArm64)),
                    QStringLiteral("a universal binary for arm64"), universal({kArm64, kX86_64})},
        ProgramCase{"Windows java", "bin/java", "MZ\x90" + std::string(61, '\0'),
                    QStringLiteral("a Windows executable"), machO(kX86_64)},
        ProgramCase{"Windows java of two bytes", "bin/java", "MZ",
                    QStringLiteral("a Windows executable"), machO(kX86_64)}),
    [](const ::testing::TestParamInfo<ProgramCase>& param) { return caseName(param.param.name); });

struct BrokenProgram {
    const char* name;
    std::string head;
    QString what;
};

void PrintTo(const BrokenProgram& c, std::ostream* out)
{
    *out << c.name;
}

class ProgramThatCannotStart : public ::testing::TestWithParam<BrokenProgram> {};

// Read as the Mach-O loader reads them, these start nowhere: an error, which
// no option turns into a warning.
TEST_P(ProgramThatCannotStart, IsAnErrorEvenWhereForeignProgramsAreAllowed)
{
    const BrokenProgram& c = GetParam();
    // programFormat judges the head against this build's platform key, and its description must
    // match exactly, since it is quoted in the message.
    EXPECT_EQ(programFormat(QByteArray::fromStdString(c.head), config::kPlatformKey).what, c.what);
    LintOptions allowed;
    allowed.allowForeignBinaries = true;
    // The same head is an error both as bin/java and as the spawn helper, even with foreign
    // binaries allowed.
    for (const char* path : {runtime_programs::kJava, runtime_programs::kSpawnHelper}) {
        TreeBuilder tree;
        tree.java();
        tree.file(path, c.head, true);
        EXPECT_EQ(lintLines(tree, false, std::nullopt, allowed),
                  std::vector<std::string>{line(path, lint_text::cannotStart(c.what))})
            << path;
    }
}

std::vector<BrokenProgram> brokenPrograms()
{
    const std::string machO64 = machO(kX86_64);
    // 28 bytes make a 32-bit Mach-O header, so its first 27 lack the last byte.
    const std::string machO32 = machO(kI386, false);
    // Two entries: 8 header bytes plus 20 per entry. A cut at 8 + 20 + 4 keeps only the CPU type
    // of the second, x86_64 entry.
    const std::string table = universal({kArm64, kX86_64});
    const QString cutMachO = QStringLiteral("a Mach-O header cut short");
    const QString cutTable =
        QStringLiteral("a universal binary whose table of architectures is cut short");
    const QString noInterpreter = QStringLiteral("a #! line without an interpreter");
    // A Java class file (major version 65) begins as a universal binary of
    // 65 architectures, and the loader reads it as one.
    const std::string classFile = std::string("\xCA\xFE\xBA\xBE\x00\x00\x00\x41", 8) +
                                  std::string("\x00\x1d\x0a\x00\x02\x00\x03\x07", 8);
    return {
        {"empty", "", QStringLiteral("an empty file")},
        {"4 bytes of Mach-O", machO64.substr(0, 4), cutMachO},
        {"7 bytes of Mach-O", machO64.substr(0, 7), cutMachO},
        {"a 64-bit Mach-O header without its last word", machO64.substr(0, 31), cutMachO},
        {"a 32-bit Mach-O header without its last byte", machO32.substr(0, 27), cutMachO},
        {"the universal magic alone", table.substr(0, 4), cutTable},
        {"a universal header without its table", table.substr(0, 8), cutTable},
        {"a universal table cut inside its x86_64 entry", table.substr(0, 8 + 20 + 4), cutTable},
        {"a Java class file", classFile, cutTable},
        {"a universal binary of no architecture", universal({}),
         QStringLiteral("a universal binary without any architecture")},
        {"a universal table beyond the loader's page",
         universal(std::vector<std::uint32_t>(205, kX86_64)),
         QStringLiteral("a universal binary whose table of 205 architectures is larger than the "
                        "4096 bytes the loader reads")},
        {"a 64-bit universal binary", universal({kArm64, kX86_64}, true),
         QStringLiteral("a 64-bit universal binary, which macOS does not start")},
        {"#! alone", "#!", noInterpreter},
        {"#! and a line end", "#!\n", noInterpreter},
        {"#! and blanks", "#!  \t \n", noInterpreter},
        {"#! and a comment", "#! # sh\n", noInterpreter},
    };
}

INSTANTIATE_TEST_SUITE_P(Heads, ProgramThatCannotStart, ::testing::ValuesIn(brokenPrograms()),
                         [](const ::testing::TestParamInfo<BrokenProgram>& param) {
                             return caseName(param.param.name);
                         });

TEST(ProgramFormat, ScriptsStartAndAPlatformWithoutARuleIsNotJudged)
{
    for (const std::string& content :
         {std::string("#!/bin/sh\n"), std::string("#!  /bin/sh -e\n")}) {
        // A #! line with an interpreter starts, and blanks before the interpreter are allowed.
        EXPECT_EQ(programFormat(QByteArray::fromStdString(content), config::kPlatformKey).fit,
                  ProgramFit::Starts)
            << content;
    }
    // On a platform key with no rule, even an ELF head is reported as Starts, meaning it is not
    // judged.
    EXPECT_EQ(programFormat(QByteArray::fromStdString(elf(0x3e)), "another-platform").fit,
              ProgramFit::Starts)
        << "a platform with no rule here";
}

// macOS's exec starts Mach-O, universal and #! files only. Every client
// starts bin/java, so one of no such format is an error whatever the
// options; the spawn helper runs only when the runtime spawns a process.
TEST(ProgramFormat, AJavaOfNoExecutableFormatCannotStart)
{
    const QString what = QStringLiteral("not a Mach-O file, a universal binary or a #! script");
    LintOptions allowed;
    allowed.allowForeignBinaries = true;
    // Three bytes are only a prefix of the little-endian 64-bit Mach-O magic: too short to be
    // recognised at all, so NoFormat rather than a cut header. "PK\x03\x04" begins a zip archive.
    for (const std::string& content :
         {std::string("text"), std::string("hello world\n"), std::string("\xCF\xFA\xED", 3),
          std::string("PK\x03\x04", 4)}) {
        EXPECT_EQ(programFormat(QByteArray::fromStdString(content), config::kPlatformKey).fit,
                  ProgramFit::NoFormat)
            << content;
        // No java() here: the content under test is bin/java itself.
        TreeBuilder java;
        java.file(runtime_programs::kJava, content, true);
        EXPECT_EQ(
            lintLines(java, false, std::nullopt, allowed),
            std::vector<std::string>{line(runtime_programs::kJava, lint_text::cannotStart(what))})
            << content;
        TreeBuilder helper;
        helper.java();
        helper.file(runtime_programs::kSpawnHelper, content, true);
        // As the spawn helper, the same content draws nothing, not even a warning, with default
        // options.
        EXPECT_EQ(lintLines(helper, false, std::nullopt), std::vector<std::string>()) << content;
    }
}

TEST(Utf8, AcceptsWellFormedSequencesOnly)
{
    struct Case {
        std::string bytes;
        bool valid;
    };
    const Case cases[] = {
        {"", true},
        {"plain ascii", true},
        {"\xC3\xA9", true},           // é
        {"\xE2\x82\xAC", true},       // €
        {"\xF0\x9F\x98\x80", true},   // U+1F600
        {"\xF4\x8F\xBF\xBF", true},   // U+10FFFF
        {"\xE9", false},              // Latin-1 é
        {"\xC3", false},              // cut short
        {"\xC0\xAF", false},          // overlong '/'
        {"\xE0\x80\xAF", false},      // overlong, three bytes
        {"\xF0\x80\x80\xAF", false},  // overlong, four bytes
        {"\xED\xA0\x80", false},      // a surrogate
        {"\xF4\x90\x80\x80", false},  // above U+10FFFF
        {"\xF5\x80\x80\x80", false},
        {"\x80", false},  // a continuation byte alone
        {"a\xC3\xA9\xFF", false},
    };
    for (const Case& c : cases) {
        // displayName shows a failing case with its invalid bytes escaped.
        EXPECT_EQ(isValidUtf8(c.bytes), c.valid) << displayName(c.bytes).toStdString();
    }
}

TEST(DisplayName, KeepsTextReadableAndOnOneLine)
{
    // Valid UTF-8 stays as it is. Invalid bytes and control characters become \xNN in upper-case
    // hex, and a backslash is doubled, so an escape cannot be confused with a name that holds a
    // literal backslash.
    const std::pair<std::string, std::string> cases[] = {
        {"lib/caf\xC3\xA9", "lib/caf\xC3\xA9"}, {"caf\xE9", "caf\\xE9"},
        {"two\nlines", "two\\x0Alines"},        {"tab\there", "tab\\x09here"},
        {"back\\slash", "back\\\\slash"},       {"\xC3", "\\xC3"},
    };
    for (const auto& [bytes, shown] : cases) {
        EXPECT_EQ(displayName(bytes).toStdString(), shown);
    }
}

}  // namespace
