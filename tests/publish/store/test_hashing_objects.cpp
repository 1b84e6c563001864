/*
 * Tests hashing of files and the content-addressed object store. hashFiles computes an MD5 and
 * size for each file on several workers and reports progress through a callback. storeObjects
 * copies each distinct content once to objectName(digest) under the store: it keeps an intact
 * object, replaces a damaged one, and refuses a source whose bytes no longer match its digest. The
 * ObjectStore fixture builds a scratch tree with TreeBuilder. HostileStore plants links or files
 * inside the store before a run and requires a decoy tree outside to stay unchanged, and a last
 * test swaps fan-out folders for links while a run is in progress.
 */
#include "publish/store/hashing.h"
#include "publish/store/objects.h"

#include "case_name.h"
#include "qt_printers.h"
#include "tree_builder.h"

#include <QCryptographicHash>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace publish;

namespace {

utils::Md5Digest md5Of(const std::string& content)
{
    const QByteArray hash =
        QCryptographicHash::hash(QByteArray::fromStdString(content), QCryptographicHash::Md5);
    utils::Md5Digest digest{};
    std::copy(hash.begin(), hash.end(), digest.begin());
    return digest;
}

// Deterministic bytes (i * 31 + seed) mod 251; seed 1 gives 1, 32, 63, … Because 31 and 251 share
// no factor, the pattern repeats only every 251 bytes, which no power-of-two piece size divides.
std::string contentOfSize(std::size_t size, int seed)
{
    std::string content(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        content[i] = static_cast<char>((i * 31 + static_cast<std::size_t>(seed)) % 251);
    }
    return content;
}

// An unopenable file gives an empty string.
std::string readAll(const fs::path& path)
{
    std::ifstream stream(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
}

TEST(Md5Stream, AgreesWithQtInPiecesOfAnySize)
{
    const std::string content = contentOfSize(100000, 1);
    // 63 does not divide MD5's 64-byte block. For 100000 bytes it gives 1587 full pieces and a
    // last piece of 19, which std::min cuts to size.
    for (const std::size_t piece :
         {std::size_t(1), std::size_t(63), std::size_t(4096), content.size()}) {
        utils::Md5Stream md5;
        for (std::size_t at = 0; at < content.size(); at += piece) {
            md5.update(content.data() + at, std::min(piece, content.size() - at));
        }
        EXPECT_EQ(md5.finish(), md5Of(content)) << piece;
    }
    EXPECT_EQ(utils::toHex(md5Of("")), "d41d8cd98f00b204e9800998ecf8427e");
    // Hex written by toHex parses back to the same digest.
    EXPECT_EQ(utils::parseHex(utils::toHex(md5Of("x"))), md5Of("x"));
}

TEST(HashFiles, GivesEachFileItsDigestAndSizeOnEveryWorker)
{
    TreeBuilder tree;
    // Empty, around the read size, and large enough to take several reads.
    const std::vector<std::size_t> sizes = {0, 1, 262143, 262144, 262145, 3 << 20};
    std::vector<FileToHash> files;
    for (std::size_t i = 0; i < sizes.size() * 4; ++i) {
        const std::string name = "f" + std::to_string(i);
        tree.file(name, contentOfSize(sizes[i % sizes.size()], static_cast<int>(i)));
        files.push_back({name, tree.at(name), sizes[i % sizes.size()], {}});
    }
    // Never created, so it must come back as an error rather than a digest.
    files.push_back({"missing", tree.at("missing"), 0, {}});
    const std::size_t count = files.size();

    // Counted atomically because the callback may run on the worker threads.
    std::atomic<int> calls{0};
    WorkCount last;
    const HashResult result = hashFiles(files, 3, [&](const WorkCount& work) {
        ++calls;
        last = work;
    });

    ASSERT_EQ(result.files.size(), count);
    // Stops short of the last file, the missing one, which has no content to compare.
    for (std::size_t i = 0; i + 1 < count; ++i) {
        const std::string content = contentOfSize(sizes[i % sizes.size()], static_cast<int>(i));
        EXPECT_EQ(result.files[i].relative, files[i].relative) << "in the order given";
        EXPECT_EQ(result.files[i].digest.md5, md5Of(content)) << i;
        EXPECT_EQ(result.files[i].digest.size, content.size()) << i;
    }
    ASSERT_EQ(result.errors.size(), 1u);
    // The error names the full path and uses the system's text for ENOENT.
    EXPECT_EQ(result.errors[0].subject.toStdString(), tree.at("missing").native());
    EXPECT_EQ(result.errors[0].reason, systemErrorText(ENOENT));
    // The final count is always reported, and it is complete.
    EXPECT_GE(calls.load(), 1);
    EXPECT_EQ(last.files, count);
    EXPECT_EQ(last.totalFiles, count);
    EXPECT_EQ(last.bytes, last.totalBytes);
}

class ObjectStore : public ::testing::Test {
public:
    // Writes the file and returns its digest and size as computed from the given content, not as
    // read back from disk.
    StoreItem item(const std::string& name, const std::string& content) const
    {
        tree.file(name, content);
        return {tree.at(name), {md5Of(content), content.size()}};
    }

    fs::path object(const std::string& content) const
    {
        return store() / objectName(md5Of(content));
    }

    fs::path store() const { return tree.base() / "objects"; }

    // Two workers and no progress callback.
    StoreResult run(const std::vector<StoreItem>& items) const
    {
        return storeObjects(store(), items, 2, nullptr);
    }

    TreeBuilder tree;
};

TEST_F(ObjectStore, NamesAnObjectByItsDigest)
{
    // The first two hex digits name a fan-out folder, and the full hex names the object inside it.
    EXPECT_EQ(objectName(md5Of("")), "d4/d41d8cd98f00b204e9800998ecf8427e");
}

TEST_F(ObjectStore, StoresEachDistinctContentOnce)
{
    // Two items share "same", and the empty content is still stored: 3 objects written, none kept.
    const StoreResult result =
        run({item("a", "same"), item("b/c", "same"), item("d", "other"), item("e", "")});
    EXPECT_TRUE(result.errors.empty());
    EXPECT_EQ(result.written, 3u);
    EXPECT_EQ(result.kept, 0u);
    for (const std::string content : {"same", "other", ""}) {
        EXPECT_EQ(readAll(object(content)), content);
        struct stat info {};
        ASSERT_EQ(::stat(object(content).c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0644u) << "a content host must be able to read it";
    }
    // Nothing but the objects: no temporary files left behind.
    std::size_t count = 0;
    for (const auto& entry : fs::recursive_directory_iterator(store())) {
        count += entry.is_regular_file() ? 1u : 0u;
    }
    EXPECT_EQ(count, 3u);
}

TEST_F(ObjectStore, KeepsAnIntactObjectAndReplacesADamagedOne)
{
    // The first run stores both. The damaged object is then overwritten with other bytes in place.
    run({item("a", "intact"), item("b", "damaged")});
    struct stat before {};
    ASSERT_EQ(::stat(object("intact").c_str(), &before), 0);
    std::ofstream(object("damaged"), std::ios::binary) << "DAMAGED";

    const StoreResult result = run({item("a", "intact"), item("b", "damaged")});
    EXPECT_TRUE(result.errors.empty());
    EXPECT_EQ(result.kept, 1u);
    EXPECT_EQ(result.written, 1u);
    // The replacement is reported as a notice naming the object, not as an error.
    ASSERT_EQ(result.notices.size(), 1u);
    EXPECT_EQ(result.notices[0].subject.toStdString(), object("damaged").native());
    EXPECT_EQ(readAll(object("damaged")), "damaged");
    struct stat after {};
    ASSERT_EQ(::stat(object("intact").c_str(), &after), 0);
    // The same inode shows that the intact object was left in place rather than copied again.
    EXPECT_EQ(after.st_ino, before.st_ino) << "an intact object is not rewritten";
}

TEST_F(ObjectStore, RefusesASourceThatChangedSinceItWasHashed)
{
    // The item keeps the digest of "as hashed" while the file now holds other bytes.
    StoreItem changed = item("a", "as hashed");
    tree.file("a", "changed since");
    const StoreResult result = run({changed});
    ASSERT_EQ(result.errors.size(), 1u);
    EXPECT_EQ(result.errors[0].reason, objects_text::changedWhileCopied());
    // No object appears under the old digest.
    EXPECT_FALSE(fs::exists(object("as hashed")));
}

// {path relative to root: what is there} of everything below root, links
// not followed.
std::map<std::string, std::string> treeState(const fs::path& root)
{
    // recursive_directory_iterator does not descend into directory links by default. A link is
    // recorded by its target, so any link created, changed or followed outside shows up as a
    // difference.
    std::map<std::string, std::string> found;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
         ++it) {
        const std::string relative = it->path().lexically_relative(root).native();
        if (it->is_symlink()) {
            found[relative] = "link to " + fs::read_symlink(it->path()).native();
        } else if (it->is_directory()) {
            found[relative] = "folder";
        } else {
            found[relative] = readAll(it->path());
        }
    }
    return found;
}

// Turns problems into "subject: reason" lines so a whole list compares in one step.
std::vector<std::string> said(const std::vector<Problem>& problems)
{
    std::vector<std::string> lines;
    for (const Problem& problem : problems) {
        lines.push_back(problem.subject.toStdString() + ": " + problem.reason.toStdString());
    }
    return lines;
}

// The store beside a decoy tree, outside, that no run may change.
struct HostileCase {
    const char* name;
    // Plants something at fanOut (the victim's folder in the store) or at
    // object (its path); outside is the decoy tree.
    std::function<void(const fs::path& store, const fs::path& fanOut, const fs::path& object,
                       const fs::path& outside)>
        plant;
    // Where the run says something (the store, its fan-out folder or the
    // object), and what; an error, or a notice with the object stored.
    enum { Store, FanOut, Object } at;
    // The exact text expected for the named place.
    QString reason;
    // True means the run must refuse with this error and write nothing. False means it must report
    // a notice and still store the object.
    bool error = false;
};

void PrintTo(const HostileCase& c, std::ostream* out)
{
    *out << c.name;
}

// Combines the ObjectStore fixture with one HostileCase parameter per run.
class HostileStore : public ObjectStore, public ::testing::WithParamInterface<HostileCase> {};

TEST_P(HostileStore, NothingOutsideTheStoreIsReadAsAnObjectOrWritten)
{
    const HostileCase& c = GetParam();
    const fs::path outside = tree.base() / "outside";
    const fs::path object = this->object("victim");
    const fs::path fanOut = object.parent_path();
    // The decoy tree holds "copy" with the victim's bytes and a folder with a file named like the
    // object, also holding those bytes. A run that followed a planted link would find what looks
    // like an intact object.
    fs::create_directories(outside / "folder");
    std::ofstream(outside / "decoy") << "decoy";
    std::ofstream(outside / "copy") << "victim";
    std::ofstream(outside / "folder" / object.filename()) << "victim";
    fs::create_directories(store());
    c.plant(store(), fanOut, object, outside);
    // Snapshot taken after planting, so only the run's own effects can change it.
    const std::map<std::string, std::string> before = treeState(outside);

    const StoreResult result = run({item("a", "victim")});

    // Holds in every case, whether the run refused or stored.
    EXPECT_EQ(treeState(outside), before);
    const fs::path named = c.at == HostileCase::Store    ? store()
                           : c.at == HostileCase::FanOut ? fanOut
                                                         : object;
    const std::vector<std::string> expected = {named.native() + ": " + c.reason.toStdString()};
    if (c.error) {
        EXPECT_EQ(said(result.errors), expected);
        EXPECT_EQ(result.written, 0u);
    } else {
        EXPECT_EQ(said(result.errors), std::vector<std::string>());
        EXPECT_EQ(said(result.notices), expected);
        EXPECT_EQ(result.written, 1u);
        // symlink_status does not follow links, so the fan-out and the object must now be a real
        // folder and a real file in the store.
        EXPECT_TRUE(fs::is_directory(fs::symlink_status(fanOut)));
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(object)));
        EXPECT_EQ(readAll(object), "victim");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Plants, HostileStore,
    ::testing::Values(HostileCase{"a link in place of the fan-out folder, to a folder outside",
                                  [](const fs::path&, const fs::path& fanOut, const fs::path&,
                                     const fs::path& outside) {
                                      // The link replaces the fan-out folder, and the run is
                                      // expected to replace it, report a notice and store the
                                      // object.
                                      fs::create_directory_symlink(outside / "folder", fanOut);
                                  },
                                  HostileCase::FanOut, objects_text::folderLinkReplaced()},
                      HostileCase{"a link to nothing in place of the fan-out folder",
                                  [](const fs::path&, const fs::path& fanOut, const fs::path&,
                                     const fs::path& outside) {
                                      fs::create_directory_symlink(outside / "nothing", fanOut);
                                  },
                                  HostileCase::FanOut, objects_text::folderLinkReplaced()},
                      HostileCase{"a link in place of the object, to a file outside with its bytes",
                                  [](const fs::path&, const fs::path& fanOut,
                                     const fs::path& object, const fs::path& outside) {
                                      fs::create_directories(fanOut);
                                      fs::create_symlink(outside / "copy", object);
                                  },
                                  HostileCase::Object, objects_text::objectLinkReplaced()},
                      HostileCase{"a link in place of the object, to a folder outside",
                                  [](const fs::path&, const fs::path& fanOut,
                                     const fs::path& object, const fs::path& outside) {
                                      fs::create_directories(fanOut);
                                      fs::create_directory_symlink(outside / "folder", object);
                                  },
                                  HostileCase::Object, objects_text::objectLinkReplaced()},
                      HostileCase{"a file in place of the fan-out folder",
                                  [](const fs::path&, const fs::path& fanOut, const fs::path&,
                                     const fs::path&) { std::ofstream(fanOut) << "a file"; },
                                  HostileCase::FanOut, systemErrorText(ENOTDIR), true},
                      HostileCase{"the store a link to a folder outside",
                                  [](const fs::path& store, const fs::path&, const fs::path&,
                                     const fs::path& outside) {
                                      // The existing store folder is removed first so the link can
                                      // take its name.
                                      fs::remove(store);
                                      fs::create_directory_symlink(outside / "folder", store);
                                  },
                                  HostileCase::Store, objects_text::storeIsLink(), true}),
    [](const ::testing::TestParamInfo<HostileCase>& param) { return caseName(param.param.name); });

TEST_F(ObjectStore, AStoreNamedWithATrailingSlashIsJudgedAsTheLinkItIs)
{
    const fs::path outside = tree.base() / "outside";
    fs::create_directories(outside);
    fs::create_directory_symlink(outside, store());
    // Each suffix would make path lookup follow the link, yet the error must name the store
    // without the suffix.
    for (const char* suffix : {"/", "/.", "/./"}) {
        const StoreResult result =
            storeObjects(store().native() + suffix, {item("a", "a")}, 2, nullptr);
        ASSERT_EQ(result.errors.size(), 1u) << suffix;
        EXPECT_EQ(result.errors[0].subject.toStdString(), store().native());
        EXPECT_EQ(result.errors[0].reason, objects_text::storeIsLink());
    }
    // Nothing was written through the link.
    EXPECT_TRUE(fs::is_empty(outside));
}

TEST_F(ObjectStore, NothingOutsideIsWrittenWhileLinksComeAndGoInTheStore)
{
    // Another process keeps swapping the store's fan-out folders for links
    // to folders of the decoy tree and back while the objects are stored.
    std::vector<StoreItem> items;
    std::vector<std::string> fanOuts;
    const fs::path outside = tree.base() / "outside";
    // 400 contents spread over many fan-out folders. Each distinct fan-out gets a matching folder
    // with a decoy outside, for the swapper to point links at.
    for (int i = 0; i < 400; ++i) {
        const std::string content = "content " + std::to_string(i);
        items.push_back(item("f" + std::to_string(i), content));
        const std::string fanOut = objectName(md5Of(content)).substr(0, 2);
        if (!fs::exists(outside / fanOut)) {
            fanOuts.push_back(fanOut);
            fs::create_directories(outside / fanOut);
            std::ofstream(outside / fanOut / "decoy") << "decoy";
        }
    }
    fs::create_directories(store());
    const std::map<std::string, std::string> before = treeState(outside);

    std::atomic<bool> done{false};
    std::atomic<int> swaps{0};
    // Loops until the run ends: it moves the real fan-out aside, puts a link in its place, yields,
    // then removes the link and moves the folder back.
    std::thread swapper([&] {
        std::size_t next = 0;
        while (!done.load()) {
            const std::string& fanOut = fanOuts[next++ % fanOuts.size()];
            const fs::path real = store() / fanOut;
            const fs::path aside = store() / (fanOut + ".aside");
            // Each step may fail as the run makes or replaces the folder.
            ::rename(real.c_str(), aside.c_str());
            // Counts only the times a link was actually placed.
            if (::symlink((outside / fanOut).c_str(), real.c_str()) == 0) {
                ++swaps;
            }
            std::this_thread::yield();
            ::unlink(real.c_str());
            ::rename(aside.c_str(), real.c_str());
        }
    });
    // Four workers. The result is not checked; only the state outside matters.
    storeObjects(store(), items, 4, nullptr);
    done = true;
    swapper.join();

    // At least one swap shows the race really took place during the run.
    EXPECT_GT(swaps.load(), 0);
    EXPECT_EQ(treeState(outside), before);
}

}  // namespace
