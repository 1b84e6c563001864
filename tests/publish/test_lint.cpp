#include "publish/diagnostics.h"
#include "publish/lint.h"
#include "publish/tree_scan.h"

#include "case_name.h"
#include "qstring_printer.h"
#include "tree_builder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace publish;

namespace {

// "NFC" é, and its NFD form: e + combining acute accent.
const std::string kComposed = "\xC3\xA9";
const std::string kDecomposed = "e\xCC\x81";

std::vector<std::string> lintLines(const TreeBuilder& tree, bool followLinks)
{
    const TreeScan scan = scanTree(tree.root(), followLinks);
    EXPECT_TRUE(scan.errors.empty()) << scan.errors.front().subject.toStdString();
    std::vector<std::string> lines;
    for (const Problem& problem : lintTree(scan.entries)) {
        lines.push_back(problemLine(problem));
    }
    return lines;
}

std::string line(const std::string& subject, const QString& reason)
{
    return problemLine({QString::fromStdString(subject), reason});
}

struct LintCase {
    const char* name;
    bool followLinks;
    std::function<void(const TreeBuilder&)> bad;
    std::function<void(const TreeBuilder&)> fixed;  // the same tree made acceptable
    std::vector<std::string> expected;              // every line, in order
};

void PrintTo(const LintCase& c, std::ostream* out)
{
    *out << c.name;
}

std::vector<LintCase> lintCases()
{
    const auto nothing = [](const TreeBuilder&) {};
    return {
        {"same name in different folders is fine",
         false,
         nothing,
         [](const TreeBuilder& t) {
             t.file("a/x");
             t.file("b/X");
         },
         {}},
        {"symbolic link",
         false,
         [](const TreeBuilder& t) {
             t.file("lib/a");
             t.link("lib/b", "a");
         },
         [](const TreeBuilder& t) {
             t.file("lib/a");
             t.file("lib/b");
         },
         {line("lib/b", lint_text::link())}},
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
             t.file("lib/missing");
             t.link("lib/gone", "missing");
         },
         {line("lib/gone", lint_text::linkBroken())}},
        {"followed link to its own folder",
         true,
         [](const TreeBuilder& t) { t.link("lib/self", "."); },
         [](const TreeBuilder& t) {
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
    return {
        {"names differing in letter case",
         false,
         [](const TreeBuilder& t) {
             t.file("lib/Foo");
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
             t.folder("legal");
         },
         [](const TreeBuilder& t) { t.folder("Legal"); },
         {line("Legal and legal", lint_text::caseOnly())}},
        {"letter case beyond ASCII",
         false,
         [](const TreeBuilder& t) {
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
             t.file("lib/Foo");
             t.file("lib/foo");
             t.link("lib/link", "Foo");
             t.pipe("a/fifo");
             t.file("z/\xFF");
         },
         [](const TreeBuilder& t) {
             t.file("lib/Foo");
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
    std::ofstream(folder / "a") << "x";
    std::ofstream(folder / kComposed) << "x";
    std::ofstream(folder / "\xFF") << "x";
    return !fs::exists(folder / "A") && !fs::exists(folder / kDecomposed) &&
           fs::exists(folder / "\xFF");
}

void expectLintRefusesAndAccepts(const LintCase& c)
{
    TreeBuilder bad;
    bad.java();
    c.bad(bad);
    EXPECT_EQ(lintLines(bad, c.followLinks), c.expected);

    TreeBuilder fixed;
    fixed.java();
    c.fixed(fixed);
    EXPECT_EQ(lintLines(fixed, c.followLinks), std::vector<std::string>());
}

class LintTree : public ::testing::TestWithParam<LintCase> {};

TEST_P(LintTree, RefusesTheBadTreeWithEveryMessageAndAcceptsItFixed)
{
    expectLintRefusesAndAccepts(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Trees, LintTree, ::testing::ValuesIn(lintCases()),
                         [](const ::testing::TestParamInfo<LintCase>& param) {
                             return caseName(param.param.name);
                         });

class LintNames : public ::testing::TestWithParam<LintCase> {};

TEST_P(LintNames, RefusesTheBadTreeWithEveryMessageAndAcceptsItFixed)
{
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

struct JavaCase {
    const char* name;
    std::function<void(const TreeBuilder&)> make;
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
    TreeBuilder tree;
    tree.file("lib/modules");
    c.make(tree);
    std::vector<std::string> expected;
    if (!c.reason.isEmpty()) {
        expected.push_back(line(kJavaPath, c.reason));
    }
    EXPECT_EQ(lintLines(tree, true), expected);
}

std::vector<JavaCase> javaCases()
{
    return {
        {"executable", [](const TreeBuilder& t) { t.java(); }, QString()},
        {"missing", [](const TreeBuilder& t) { t.folder("bin"); }, lint_text::javaMissing()},
        {"not executable", [](const TreeBuilder& t) { t.file("bin/java"); },
         lint_text::javaNotExecutable()},
        {"a folder", [](const TreeBuilder& t) { t.folder("bin/java"); },
         lint_text::javaNotRegular()},
        {"in another letter case", [](const TreeBuilder& t) { t.file("Bin/Java", "", true); },
         lint_text::javaMissing()},
        {"followed link to an executable inside",
         [](const TreeBuilder& t) {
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
    for (const fs::path& root : {tree.at("plain"), tree.at("missing")}) {
        const TreeScan scan = scanTree(root, false);
        ASSERT_EQ(scan.errors.size(), 1u) << root;
        EXPECT_EQ(scan.errors[0].subject.toStdString(), root.native());
        EXPECT_TRUE(scan.entries.empty());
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
        EXPECT_EQ(isValidUtf8(c.bytes), c.valid) << displayName(c.bytes).toStdString();
    }
}

TEST(DisplayName, KeepsTextReadableAndOnOneLine)
{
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
