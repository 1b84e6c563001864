// Pruning the object store: what a manifest keeps, and what may go.
#include "publish/common/diagnostics.h"
#include "publish/common/file_io.h"
#include "publish/manifests/manifest_reader.h"
#include "publish/manifests/manifest_references.h"
#include "publish/store/objects.h"
#include "publish/store/prune.h"

#include "case_name.h"
#include "md5.h"
#include "qt_printers.h"
#include "tree_builder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <ctime>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace fs = std::filesystem;
using namespace publish;

namespace {

std::string object(const std::string& content)
{
    // Gives the store-relative name of the object holding this content. Its first two characters
    // name the fan-out folder, which the link cases below rely on.
    return objectName(md5Of(QByteArray::fromStdString(content)));
}

std::string hexOf(const std::string& content)
{
    // The digest in hex, as a manifest entry carries it.
    return utils::toHex(md5Of(QByteArray::fromStdString(content)));
}

struct ReferenceCase {
    const char* name;
    std::string manifest;
    // Holds either the set of object names expected from the manifest, or the problem text
    // expected when it is refused.
    std::variant<std::set<std::string>, QString> expected;
};

void PrintTo(const ReferenceCase& c, std::ostream* out)
{
    *out << c.name;
}

class References : public ::testing::TestWithParam<ReferenceCase> {};

TEST_P(References, AreEveryFileOfEveryPlatformOrTheManifestIsRefused)
{
    const ReferenceCase& c = GetParam();
    const auto read =
        readManifestText(QByteArray::fromStdString(c.manifest), ClientPlatform::Optional);
    // The manifest text must parse; a reading problem fails the case before references are looked
    // for.
    ASSERT_TRUE(read) << read.problem().toStdString();
    const auto objects = referencedObjects(*read);
    if (objects) {
        // Wraps the outcome in the same variant type as the expectation, so one comparison covers
        // both outcomes. A set received where a problem text was expected, or the reverse, fails
        // on the variant's index.
        EXPECT_EQ(decltype(c.expected)(*objects), c.expected);
    } else {
        EXPECT_EQ(decltype(c.expected)(objects.problem()), c.expected);
    }
}

std::string entry(const std::string& content, const std::string& url = "https://h/o")
{
    // Builds a JSON array holding the hex digest, a fixed second field and the URL.
    return "[\"" + hexOf(content) + "\", 1, \"" + url + "\"]";
}

INSTANTIATE_TEST_SUITE_P(
    Manifests, References,
    ::testing::Values(
        ReferenceCase{"every platform and folder",
                      "{\"osx-x64\": {\"/bin\": {\"java\": " + entry("java") + "}, \"release\": " +
                          entry("release") + "}, \"linux-x64\": {\"x\": " + entry("linux") + "}}",
                      std::set<std::string>{object("java"), object("release"), object("linux")}},
        ReferenceCase{
            "the object a URL names, where it differs",
            "{\"osx-x64\": {\"a\": " + entry("a", "https://h/objects/" + object("b") + "?x") + "}}",
            std::set<std::string>{object("a"), object("b")}},
        ReferenceCase{"a second entry of a path, which clients skip, keeps its object",
                      "{\"osx-x64\": {\"/lib\": {\"m\": " + entry("first") +
                          "}, \"lib/m\": " + entry("second") + "}}",
                      std::set<std::string>{object("first"), object("second")}},
        ReferenceCase{"no file at all", "{\"osx-x64\": {\"/bin\": {}}, \"linux-x64\": {}}",
                      references_text::listsNoFile()}),
    [](const ::testing::TestParamInfo<ReferenceCase>& param) {
        // Test names come from each case's description through caseName.
        return caseName(param.param.name);
    });

// A store beside a folder outside it, both below one temporary folder.
class Store {
public:
    // The store and the "outside" folder share one temporary base, so state() sees both. Anything
    // a prune changes through a link shows up under "outside".
    fs::path store() const { return tree.base() / "objects"; }
    fs::path outside() const { return tree.base() / "outside"; }

    // An object as the manifest command stores it.
    void put(const std::string& content) const { write(store() / object(content), content); }

    static void write(const fs::path& path, const std::string& content)
    {
        // Creates missing parents; the stream then truncates any existing file.
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << content;
    }

    // {path relative to the base: kind and content} of everything there.
    std::map<std::string, std::string> state() const
    {
        std::map<std::string, std::string> found;
        for (auto it = fs::recursive_directory_iterator(tree.base());
             it != fs::recursive_directory_iterator(); ++it) {
            const std::string relative = it->path().lexically_relative(tree.base()).native();
            // Links are checked first because is_directory and is_regular_file follow links. The
            // iterator does not descend into a linked folder, so its contents appear only under
            // their real path.
            if (it->is_symlink()) {
                found[relative] = "link to " + fs::read_symlink(it->path()).native();
            } else if (it->is_directory()) {
                found[relative] = "folder";
            } else if (!it->is_regular_file()) {
                // Pipes and sockets are recorded without being opened; opening a pipe for reading
                // would block.
                found[relative] = "special file";
            } else {
                std::ifstream stream(it->path(), std::ios::binary);
                found[relative] = std::string(std::istreambuf_iterator<char>(stream), {});
            }
        }
        return found;
    }

    TreeBuilder tree;
};

struct PruneCase {
    const char* name;
    // Adds entries to the store or beside it after the objects "kept" and "unused" are put.
    std::function<void(const Store&)> make;  // besides the objects "kept" and "unused"
    // The contents whose objects the case expects to be removed.
    std::vector<std::string> alsoRemoved;    // object contents, besides "unused"
};

void PrintTo(const PruneCase& c, std::ostream* out)
{
    *out << c.name;
}

class Prune : public ::testing::TestWithParam<PruneCase> {};

TEST_P(Prune, RemovesOnlyUnusedObjectsAndNothingElse)
{
    const PruneCase& c = GetParam();
    Store s;
    s.put("kept");
    s.put("unused");
    c.make(s);
    // The expected end state is the state after setup, minus the removed object names. Anything
    // else, including link targets outside, must be unchanged.
    std::map<std::string, std::string> expected = s.state();
    std::vector<std::string> removed = {object("unused")};
    for (const std::string& content : c.alsoRemoved) {
        removed.push_back(object(content));
    }
    // Sorted because the test expects the removed names in sorted order, in both the dry run and
    // the real run.
    std::sort(removed.begin(), removed.end());
    for (const std::string& name : removed) {
        expected.erase("objects/" + name);
    }

    const std::set<std::string> referenced = {object("kept")};
    const std::map<std::string, std::string> before = s.state();
    // The dry run must list exactly what the real run will remove while leaving every entry as it
    // was.
    const PruneResult listed = pruneObjects(s.store(), referenced, true);
    EXPECT_EQ(listed.removed, removed);
    EXPECT_EQ(s.state(), before) << "a dry run removes nothing";

    const PruneResult result = pruneObjects(s.store(), referenced, false);
    // gtest builds the message only on failure, so front() is reached only when the list has an
    // entry.
    EXPECT_TRUE(result.unreadable.empty()) << result.unreadable.front().reason.toStdString();
    EXPECT_TRUE(result.errors.empty()) << result.errors.front().reason.toStdString();
    EXPECT_EQ(result.removed, removed);
    // Only "kept" is referenced, and it is present.
    EXPECT_EQ(result.kept, 1u);
    EXPECT_EQ(s.state(), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Stores, Prune,
    ::testing::Values(
        PruneCase{"plain store", [](const Store&) {}, {}},
        PruneCase{"several unused objects in one folder and in others",
                  [](const Store& s) {
                      // The five extra objects fall into whichever fan-out folders their digests
                      // name. None is referenced, so all of them are expected to go.
                      for (const char* content : {"a", "b", "c", "d", "e"}) {
                          s.put(content);
                      }
                  },
                  {"a", "b", "c", "d", "e"}},
        PruneCase{"a link in place of a fan-out folder, to objects outside",
                  [](const Store& s) {
                      const std::string name = object("victim");
                      // Writes the file at outside/<xy>/<name>, then makes the store's fan-out
                      // folder <xy> a link to outside/<xy>. Nothing is expected to be removed
                      // through that link.
                      Store::write(s.outside() / name, "victim");
                      fs::create_directory_symlink(s.outside() / name.substr(0, 2),
                                                   s.store() / name.substr(0, 2));
                  },
                  {}},
        PruneCase{"a link named as an unused object goes, the file it leads to stays",
                  [](const Store& s) {
                      Store::write(s.outside() / "secret", "secret");
                      // The link sits at an object's path and points at a file outside. The link
                      // is expected to go while outside/secret keeps its content.
                      const fs::path link = s.store() / object("secret");
                      fs::create_directories(link.parent_path());
                      fs::create_symlink(s.outside() / "secret", link);
                  },
                  {"secret"}},
        PruneCase{"a link to nothing named as an unused object goes",
                  [](const Store& s) {
                      // The target never exists. The dangling link is still expected to be
                      // removed.
                      const fs::path link = s.store() / object("nothing");
                      fs::create_directories(link.parent_path());
                      fs::create_symlink(s.outside() / "nothing", link);
                  },
                  {"nothing"}},
        PruneCase{"a pipe named as an object stays",
                  [](const Store& s) {
                      const fs::path pipe = s.store() / object("pipe");
                      fs::create_directories(pipe.parent_path());
                      // A failed ASSERT returns only from this lambda, but it still fails the
                      // test. The pipe is expected to stay.
                      ASSERT_EQ(::mkfifo(pipe.c_str(), 0644), 0);
                  },
                  {}},
        PruneCase{"names that look like objects but are not",
                  [](const Store& s) {
                      const std::string hex = hexOf("look-alike");
                      std::string upper = hex;
                      // The upper-case form lies in its own upper-case fan-out folder.
                      std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
                      Store::write(s.store() / upper.substr(0, 2) / upper, "upper case");
                      // Picks a fan-out folder that cannot match the name. If the hex starts with
                      // '0', "11" is used; otherwise "00" is used, whose first character then
                      // differs.
                      Store::write(s.store() / (hex[0] == '0' ? "11" : "00") / hex, "fan-out");
                      // A 31-character name, a name with a suffix, a name with no fan-out folder,
                      // a dot-prefixed temporary copy, and a folder named as an object all must
                      // stay.
                      Store::write(s.store() / hex.substr(0, 2) / hex.substr(0, 31), "short");
                      Store::write(s.store() / hex.substr(0, 2) / (hex + ".part"), "longer");
                      Store::write(s.store() / hex, "at the top");
                      Store::write(s.store() / hex.substr(0, 2) / ("." + hex + ".part-x1y2z3"),
                                   "a copy being written");
                      Store::write(s.store() / object("folder") / "inside", "in a folder");
                  },
                  {}},
        PruneCase{"a hard link to a file outside goes, the file stays",
                  [](const Store& s) {
                      Store::write(s.outside() / "linked", "linked");
                      const fs::path name = s.store() / object("linked");
                      fs::create_directories(name.parent_path());
                      // Removing the name in the store drops only one link to the file, so
                      // outside/linked keeps its content.
                      fs::create_hard_link(s.outside() / "linked", name);
                  },
                  {"linked"}}),
    [](const ::testing::TestParamInfo<PruneCase>& param) { return caseName(param.param.name); });

TEST(Prune, ALinkNamedAsAListedObjectCountsAsThatObject)
{
    // The store holds the listed object only as a link: the manifests are
    // still this store's, and the unused object goes.
    Store s;
    s.put("unused");
    Store::write(s.outside() / "kept", "kept");
    const fs::path link = s.store() / object("kept");
    fs::create_directories(link.parent_path());
    fs::create_symlink(s.outside() / "kept", link);

    // The referenced object is present, if only as a link. That keeps the store recognised as this
    // store's, so the unreferenced object is removed.
    const PruneResult result = pruneObjects(s.store(), {object("kept")}, false);
    EXPECT_FALSE(result.sharesNothing);
    EXPECT_EQ(result.kept, 1u);
    EXPECT_EQ(result.removed, std::vector<std::string>{object("unused")});
    // The link that stands for the listed object is kept, and its target is untouched.
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(s.state().at("outside/kept"), "kept");
}

TEST(Prune, RefusesAStoreThatIsALinkHoweverNamedAndManifestsOfAnotherStore)
{
    Store s;
    s.put("unused");
    const fs::path link = s.tree.base() / "link";
    fs::create_directory_symlink(s.store(), link);
    for (const char* suffix : {"", "/", "/.", "/./", "//"}) {
        // Trailing slashes and dots do not hide the link. Each form is refused, and the subject is
        // the link path with them dropped.
        const PruneResult linked = pruneObjects(link.native() + suffix, {}, false);
        ASSERT_EQ(linked.unreadable.size(), 1u) << suffix;
        EXPECT_EQ(linked.unreadable[0].subject.toStdString(), link.native());
        EXPECT_EQ(linked.unreadable[0].reason, objects_text::storeIsLink());
        EXPECT_TRUE(linked.removed.empty());
    }
    EXPECT_TRUE(fs::exists(s.store() / object("unused")));

    // None of the referenced objects is present, so nothing is removed, even though "unused" is
    // unreferenced.
    const PruneResult foreign = pruneObjects(s.store(), {object("elsewhere")}, false);
    EXPECT_TRUE(foreign.sharesNothing);
    EXPECT_TRUE(foreign.removed.empty());
    EXPECT_TRUE(fs::exists(s.store() / object("unused")));

    const PruneResult missing = pruneObjects(s.tree.base() / "missing", {}, false);
    ASSERT_EQ(missing.unreadable.size(), 1u);
    // A store folder that does not exist is reported with the system's text for ENOENT.
    EXPECT_EQ(missing.unreadable[0].reason, systemErrorText(ENOENT));
}

// Sets the object's time of last change, seconds from now.
void writtenAgo(const fs::path& path, long seconds)
{
    // Sets both access and modification time to the same moment. A negative count puts that moment
    // in the future.
    const timespec at{std::time(nullptr) - seconds, 0};
    const timespec times[2] = {at, at};
    // AT_SYMLINK_NOFOLLOW would set a link's own times rather than its target's.
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

TEST(Prune, KeepsWhatWasWrittenWithinTheAgeListedOrNot)
{
    Store s;
    for (const char* content : {"listed", "old", "new", "ahead"}) {
        s.put(content);
    }
    // "listed" and "old" are two hours old, "new" is half an hour old, and "ahead" is an hour in
    // the future, all against a cutoff of one hour ago.
    writtenAgo(s.store() / object("listed"), 7200);
    writtenAgo(s.store() / object("old"), 7200);
    writtenAgo(s.store() / object("new"), 1800);
    writtenAgo(s.store() / object("ahead"), -3600);  // a clock ahead counts as new
    const auto hourAgo = std::chrono::system_clock::now() - std::chrono::hours(1);

    // The dry run comes first so that the real run still finds "old" to remove.
    for (const bool dryRun : {true, false}) {
        SCOPED_TRACE(dryRun ? "dry run" : "removing");
        const PruneResult result = pruneObjects(s.store(), {object("listed")}, dryRun, hourAgo);
        EXPECT_EQ(result.removed, std::vector<std::string>{object("old")});
        // Three bytes is the size of "old", the only object removed.
        EXPECT_EQ(result.removedBytes, 3u);
        EXPECT_EQ(result.kept, 1u);
        // "new" and "ahead" are newer than the cutoff, so they are counted as recent and kept.
        EXPECT_EQ(result.recent, 2u);
        EXPECT_FALSE(result.sharesNothing);
    }
    EXPECT_FALSE(fs::exists(s.store() / object("old")));
    EXPECT_TRUE(fs::exists(s.store() / object("new")));
    EXPECT_TRUE(fs::exists(s.store() / object("ahead")));

    // Without an age, only the listed one stays.
    const PruneResult all = pruneObjects(s.store(), {object("listed")}, false);
    // Without a cutoff, "new" and "ahead" both go, and only the listed object is left.
    EXPECT_EQ(all.removed.size(), 2u);
    EXPECT_EQ(all.recent, 0u);
}

struct NotAStore {
    const char* name;
    // Adds entries inside the store folder, which already exists and is empty.
    std::function<void(const Store&)> make;  // in an empty store folder
};

void PrintTo(const NotAStore& c, std::ostream* out)
{
    *out << c.name;
}

class PruneNotAStore : public ::testing::TestWithParam<NotAStore> {};

TEST_P(PruneNotAStore, IsRefusedWithNothingRemoved)
{
    Store s;
    fs::create_directories(s.store());
    GetParam().make(s);
    const std::map<std::string, std::string> before = s.state();
    const PruneResult result = pruneObjects(s.store(), {object("listed")}, false);
    // None of these folders holds an entry shaped like an object, so the run reports no objects.
    // It does not claim the store shares nothing, and it leaves the folder as it was.
    EXPECT_TRUE(result.noObjects);
    EXPECT_FALSE(result.sharesNothing);
    EXPECT_TRUE(result.removed.empty());
    EXPECT_EQ(s.state(), before);
}

INSTANTIATE_TEST_SUITE_P(
    Folders, PruneNotAStore,
    ::testing::Values(NotAStore{"empty", [](const Store&) {}},
                      NotAStore{
                          "the served root, its store one folder down",
                          [](const Store& s) {
                              Store::write(s.store() / "launcher" / "launcher_runtime.json", "{}");
                              // The objects sit one level too deep, under store/objects/, so even
                              // the listed one is not found at the store's top.
                              Store::write(s.store() / "objects" / object("listed"), "listed");
                              Store::write(s.store() / "objects" / object("unused"), "unused");
                          }},
                      NotAStore{"fan-out folders without objects",
                                [](const Store& s) {
                                    // Two-character folders alone do not make a store: one is
                                    // empty and the other holds only a non-object file.
                                    fs::create_directories(s.store() / "ab");
                                    Store::write(s.store() / "cd" / "notes.txt", "notes");
                                }},
                      NotAStore{"a runtime tree",
                                [](const Store& s) {
                                    Store::write(s.store() / "bin" / "java", "#!/bin/sh");
                                    Store::write(s.store() / "lib" / "modules", "modules");
                                }}),
    [](const ::testing::TestParamInfo<NotAStore>& param) { return caseName(param.param.name); });

TEST(Prune, ObjectsAllNewerThanTheAgeAreStillAStore)
{
    // Another store's manifests are told apart even before any object is old.
    Store s;
    s.put("new");
    // The only object is newer than the cutoff and is not referenced. It still counts as an
    // object, so the store is recognised and reported as sharing nothing, and the object stays.
    const PruneResult result =
        pruneObjects(s.store(), {object("listed")}, false,
                     std::chrono::system_clock::now() - std::chrono::hours(1));
    EXPECT_FALSE(result.noObjects);
    EXPECT_TRUE(result.sharesNothing);
    EXPECT_TRUE(fs::exists(s.store() / object("new")));
}

TEST(FolderNamed, DropsTheSlashesAndDotsAPathEndsIn)
{
    // Trailing "/" and "/." are dropped repeatedly, so "a/store/././/" becomes "a/store". A bare
    // "." or "/" stays as it is, ".." is not resolved, and dots inside a name are kept.
    const std::pair<std::string, std::string> cases[] = {
        {"store", "store"},
        {"store/", "store"},
        {"store/.", "store"},
        {"a/store/././/", "a/store"},
        {".", "."},
        {"./", "."},
        {"/", "/"},
        {"/.", "/"},
        {"..", ".."},
        {"a/..", "a/.."},
        {"a/.hidden", "a/.hidden"},
        {"a/b.", "a/b."},
    };
    for (const auto& [given, named] : cases) {
        EXPECT_EQ(folderNamed(given).native(), named) << given;
    }
}

}  // namespace
