/*
 * Tests content hashing and the content-addressed object store. The project's incremental MD5
 * hasher is checked against Qt's MD5 for several piece sizes and against hex round trips.
 * hashFiles is run with three workers over files of many sizes plus one missing file, and its
 * progress callback is inspected. The ObjectStore fixture writes source files into a TreeBuilder
 * and hands storeObjects items that already carry their digest and size. Its tests check
 * deduplication, file modes, repair of a damaged object, and refusal of a source that changed
 * after it was hashed.
 */
#include "publish/hashing.h"
#include "publish/objects.h"

#include "qt_printers.h"
#include "tree_builder.h"

#include <QCryptographicHash>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace publish;

namespace {

// A reference digest computed by Qt, so the project's hasher is compared with independent code;
// Qt's hash bytes are copied into the digest in order.
utils::Md5Digest md5Of(const std::string& content)
{
    const QByteArray hash =
        QCryptographicHash::hash(QByteArray::fromStdString(content), QCryptographicHash::Md5);
    utils::Md5Digest digest{};
    std::copy(hash.begin(), hash.end(), digest.begin());
    return digest;
}

std::string contentOfSize(std::size_t size, int seed)
{
    std::string content(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        // The bytes are deterministic but depend on both position and seed. For example, i=2 with
        // seed 1 gives (62+1)%251 = 63. Files of equal size but different seeds therefore have
        // different digests.
        content[i] = static_cast<char>((i * 31 + static_cast<std::size_t>(seed)) % 251);
    }
    return content;
}

std::string readAll(const fs::path& path)
{
    std::ifstream stream(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
}

TEST(Md5Stream, AgreesWithQtInPiecesOfAnySize)
{
    const std::string content = contentOfSize(100000, 1);
    for (const std::size_t piece :
         {std::size_t(1), std::size_t(63), std::size_t(4096), content.size()}) {
        utils::Md5Stream md5;
        for (std::size_t at = 0; at < content.size(); at += piece) {
            // The last piece is cut short by min whenever the size is not a multiple of the piece.
            md5.update(content.data() + at, std::min(piece, content.size() - at));
        }
        EXPECT_EQ(md5.finish(), md5Of(content)) << piece;
    }
    EXPECT_EQ(utils::toHex(md5Of("")), "d41d8cd98f00b204e9800998ecf8427e");
    // Parsing the hex form of a digest must give back the same digest.
    EXPECT_EQ(utils::parseHex(utils::toHex(md5Of("x"))), md5Of("x"));
}

TEST(HashFiles, GivesEachFileItsDigestAndSizeOnEveryWorker)
{
    TreeBuilder tree;
    // Empty, around the read size, and large enough to take several reads.
    const std::vector<std::size_t> sizes = {0, 1, 262143, 262144, 262145, 3 << 20};
    std::vector<FileToHash> files;
    // Makes four files for each size, 24 in all, with seeds that differ. For example, i=7 uses
    // sizes[7 % 6] = 1 byte with seed 7.
    for (std::size_t i = 0; i < sizes.size() * 4; ++i) {
        const std::string name = "f" + std::to_string(i);
        tree.file(name, contentOfSize(sizes[i % sizes.size()], static_cast<int>(i)));
        files.push_back({name, tree.at(name), sizes[i % sizes.size()], {}});
    }
    // The missing file goes last. The test expects it to still take a slot in result.files and to
    // add one error.
    files.push_back({"missing", tree.at("missing"), 0, {}});
    const std::size_t count = files.size();

    // The counter is atomic because the callback may run on any of the three workers.
    std::atomic<int> calls{0};
    WorkCount last;
    const HashResult result = hashFiles(files, 3, [&](const WorkCount& work) {
        ++calls;
        last = work;
    });

    ASSERT_EQ(result.files.size(), count);
    // Stops before the last entry, which is the missing file and has no content to check.
    for (std::size_t i = 0; i + 1 < count; ++i) {
        const std::string content = contentOfSize(sizes[i % sizes.size()], static_cast<int>(i));
        EXPECT_EQ(result.files[i].relative, files[i].relative) << "in the order given";
        EXPECT_EQ(result.files[i].digest.md5, md5Of(content)) << i;
        EXPECT_EQ(result.files[i].digest.size, content.size()) << i;
    }
    ASSERT_EQ(result.errors.size(), 1u);
    EXPECT_EQ(result.errors[0].subject.toStdString(), tree.at("missing").native());
    EXPECT_EQ(result.errors[0].reason, systemErrorText(ENOENT));
    // The final count is always reported, and it is complete.
    EXPECT_GE(calls.load(), 1);
    // The last report counts every file, including the one that failed.
    EXPECT_EQ(last.files, count);
    EXPECT_EQ(last.totalFiles, count);
    EXPECT_EQ(last.bytes, last.totalBytes);
}

class ObjectStore : public ::testing::Test {
public:
    // Writes the source file and pairs its path with the digest and size that the hashing step
    // would have produced.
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

    StoreResult run(const std::vector<StoreItem>& items) const
    {
        // Runs with two workers and no progress callback.
        return storeObjects(store(), items, 2, nullptr);
    }

    TreeBuilder tree;
};

TEST_F(ObjectStore, NamesAnObjectByItsDigest)
{
    EXPECT_EQ(objectName(md5Of("")), "d4/d41d8cd98f00b204e9800998ecf8427e");
}

TEST_F(ObjectStore, StoresEachDistinctContentOnce)
{
    // "same" appears twice, so only three distinct contents should be written. The empty content
    // is stored as an object too.
    const StoreResult result =
        run({item("a", "same"), item("b/c", "same"), item("d", "other"), item("e", "")});
    EXPECT_TRUE(result.errors.empty());
    EXPECT_EQ(result.written, 3u);
    EXPECT_EQ(result.kept, 0u);
    for (const std::string content : {"same", "other", ""}) {
        EXPECT_EQ(readAll(object(content)), content);
        struct stat info {};
        ASSERT_EQ(::stat(object(content).c_str(), &info), 0);
        // The mode must be 0644 whatever the umask.
        EXPECT_EQ(info.st_mode & 0777, 0644u) << "a content host must be able to read it";
    }
    // Nothing but the objects: no temporary files left behind.
    std::size_t count = 0;
    // Only regular files are counted, so the fan-out folders do not count, while any leftover
    // temporary file would.
    for (const auto& entry : fs::recursive_directory_iterator(store())) {
        count += entry.is_regular_file() ? 1u : 0u;
    }
    EXPECT_EQ(count, 3u);
}

TEST_F(ObjectStore, KeepsAnIntactObjectAndReplacesADamagedOne)
{
    run({item("a", "intact"), item("b", "damaged")});
    struct stat before {};
    ASSERT_EQ(::stat(object("intact").c_str(), &before), 0);
    // Overwrites the stored object in place, so its name no longer matches its content.
    std::ofstream(object("damaged"), std::ios::binary) << "DAMAGED";

    const StoreResult result = run({item("a", "intact"), item("b", "damaged")});
    EXPECT_TRUE(result.errors.empty());
    EXPECT_EQ(result.kept, 1u);
    EXPECT_EQ(result.written, 1u);
    ASSERT_EQ(result.notices.size(), 1u);
    EXPECT_EQ(result.notices[0].subject.toStdString(), object("damaged").native());
    EXPECT_EQ(readAll(object("damaged")), "damaged");
    struct stat after {};
    ASSERT_EQ(::stat(object("intact").c_str(), &after), 0);
    // An unchanged inode shows that the intact object was left in place rather than replaced by a
    // new copy.
    EXPECT_EQ(after.st_ino, before.st_ino) << "an intact object is not rewritten";
}

TEST_F(ObjectStore, RefusesASourceThatChangedSinceItWasHashed)
{
    StoreItem changed = item("a", "as hashed");
    // Rewrites the source after the item has recorded the digest of "as hashed".
    tree.file("a", "changed since");
    const StoreResult result = run({changed});
    ASSERT_EQ(result.errors.size(), 1u);
    EXPECT_EQ(result.errors[0].reason, objects_text::changedWhileCopied());
    // The object must not appear under the digest that was recorded for the source.
    EXPECT_FALSE(fs::exists(object("as hashed")));
}

}  // namespace
