#include "bootstrapper/bootstrapper.h"
#include "bootstrapper/foreign_files.h"
#include "utils/text.h"

#include <QTemporaryDir>

#include "case_name.h"
#include "stderr_bootstrapper.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <fstream>
#include <iostream>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// A runtime folder "runtime" beside a folder "outside" that must survive
// everything, in a fresh temporary folder.
class RuntimeTree {
public:
    RuntimeTree()
    {
        EXPECT_TRUE(base.isValid());
        fs::create_directories(root);
        fs::create_directories(outside / "folder");
        std::ofstream(outside / "folder" / "keep") << "outside";
        std::ofstream(outside / "file") << "outside";
    }

    // Builds entries from lines: "d path", "f path", "p path" (a named pipe),
    // "l path -> target".
    void build(const std::vector<std::string>& lines) const
    {
        for (const std::string& line : lines) {
            const std::string rest = line.substr(2);
            if (line[0] == 'd') {
                fs::create_directories(root / rest);
            } else if (line[0] == 'f') {
                fs::create_directories((root / rest).parent_path());
                std::ofstream(root / rest) << "content";
            } else if (line[0] == 'p') {
                fs::create_directories((root / rest).parent_path());
                EXPECT_EQ(::mkfifo((root / rest).c_str(), 0644), 0);
            } else {
                const auto arrow = rest.find(" -> ");
                const fs::path link = root / rest.substr(0, arrow);
                fs::create_directories(link.parent_path());
                fs::create_symlink(rest.substr(arrow + 4), link);
            }
        }
    }

    // What is left, in the same notation (link targets left out).
    std::set<std::string> listing() const
    {
        std::set<std::string> entries;
        for (const auto& entry : fs::recursive_directory_iterator(root)) {
            const std::string relative = entry.path().lexically_relative(root).string();
            const char kind = entry.is_symlink()     ? 'l'
                              : entry.is_directory() ? 'd'
                              : entry.is_fifo()      ? 'p'
                                                     : 'f';
            entries.insert(std::string(1, kind) + ' ' + relative);
        }
        return entries;
    }

    bool outsideIntact() const
    {
        return fs::exists(outside / "folder" / "keep") && fs::exists(outside / "file") &&
               !fs::exists(outside / "created");
    }

    FileTable table(const std::vector<std::string>& relatives) const
    {
        FileTable files;
        for (const std::string& relative : relatives) {
            files.try_emplace(root / relative, utils::Md5Digest{}, 0, QUrl());
        }
        return files;
    }

    DirectorySet directorySet(const std::vector<std::string>& relatives) const
    {
        DirectorySet directories{root};
        for (const std::string& relative : relatives) {
            directories.insert(root / relative);
        }
        return directories;
    }

    QTemporaryDir base;
    const fs::path root = fs::path(base.path().toStdString()) / "runtime";
    const fs::path outside = fs::path(base.path().toStdString()) / "outside";
};

struct RemovalCase {
    const char* name;
    std::vector<std::string> onDisk;
    std::vector<std::string> files;        // the file table, relative
    std::vector<std::string> directories;  // the directory set, relative
    std::set<std::string> left;
    std::optional<std::errc> failure;
};

void PrintTo(const RemovalCase& c, std::ostream* out)
{
    *out << c.name;
}

std::vector<RemovalCase> removalCases()
{
    const auto notEmpty = std::errc::directory_not_empty;
    return {
        {"empty runtime folder", {}, {}, {}, {}, std::nullopt},
        {"exactly the manifest, whatever the content",
         {"f bin/java", "f lib/libjvm.dylib", "f release", "d legal"},
         {"bin/java", "lib/libjvm.dylib", "release"},
         {"bin", "lib", "legal"},
         {"d bin", "f bin/java", "d lib", "f lib/libjvm.dylib", "f release", "d legal"},
         std::nullopt},
        {"stray files at any depth",
         {"f .DS_Store", "f bin/.DS_Store", "f bin/java", "f lib/server/.DS_Store"},
         {"bin/java"},
         {"bin", "lib", "lib/server"},
         {"d bin", "f bin/java", "d lib", "d lib/server"},
         std::nullopt},
        {"stray tree a/b/c",
         {"f a/1", "f a/b/2", "f a/b/c/3", "d a/b/c/d"},
         {},
         {},
         {},
         std::nullopt},
        {"declared folder holding only strays",
         {"f conf/x", "f conf/sub/y"},
         {},
         {"conf"},
         {"d conf"},
         std::nullopt},
        {"listed file that is a folder",
         {"f bin/java/inner", "d bin/java/deeper"},
         {"bin/java"},
         {"bin"},
         {"d bin"},
         std::nullopt},
        {"declared folder that is a file", {"f lib"}, {}, {"lib"}, {}, std::nullopt},
        {"link to a folder outside",
         {"l jdk -> ../outside/folder", "l a/b -> ../../outside/folder"},
         {},
         {},
         {},
         std::nullopt},
        // Later steps would write through a link kept under a listed name.
        {"links under listed names",
         {"l stray -> ../outside/file", "l bin/java -> ../../outside/file",
          "l lib -> ../outside/folder"},
         {"bin/java", "lib/libjvm.dylib"},
         {"bin", "lib"},
         {"d bin"},
         std::nullopt},
        {"broken link or pipe under a listed name",
         {"l bin/java -> ../../outside/created", "p lib/jspawnhelper", "p stray-pipe"},
         {"bin/java", "lib/jspawnhelper"},
         {"bin", "lib"},
         {"d bin", "d lib", "p stray-pipe"},
         std::nullopt},
        {"broken link in a declared folder stays",
         {"l bin/dangling -> nowhere"},
         {},
         {"bin"},
         {"d bin", "l bin/dangling"},
         std::nullopt},
        {"broken link in an undeclared folder",
         {"l a/dangling -> nowhere", "f a/stray"},
         {},
         {},
         {"d a", "l a/dangling"},
         notEmpty},
        // Every folder on the way to a listed file counts as declared; strays
        // inside such a folder still go.
        {"listed file in undeclared folders",
         {"f conf/security/java.policy", "f conf/security/stray", "f conf/stray", "d conf/empty"},
         {"conf/security/java.policy"},
         {},
         {"d conf", "d conf/security", "f conf/security/java.policy"},
         std::nullopt},
        {"folder whose name only begins like a listed folder",
         {"f lib/x", "f lib-old/y"},
         {"lib/x"},
         {},
         {"d lib", "f lib/x"},
         std::nullopt},
        {"entry whose type cannot be read",
         {"l loop -> loop"},
         {},
         {},
         {"l loop"},
         std::errc::too_many_symbolic_link_levels},
    };
}

class RemoveForeignEntries : public ::testing::TestWithParam<RemovalCase> {};

TEST_P(RemoveForeignEntries, LeavesOnlyWhatTheManifestLists)
{
    const RemovalCase& c = GetParam();
    RuntimeTree tree;
    tree.build(c.onDisk);

    const auto failure =
        removeForeignEntries(tree.root, tree.table(c.files), tree.directorySet(c.directories));

    if (c.failure) {
        ASSERT_TRUE(failure.has_value());
        EXPECT_EQ(failure->error, *c.failure) << failure->error.message();
    } else {
        EXPECT_FALSE(failure.has_value()) << failure->error.message() << ' ' << failure->path;
    }
    EXPECT_EQ(tree.listing(), c.left);
    EXPECT_TRUE(tree.outsideIntact());
}

INSTANTIATE_TEST_SUITE_P(Cases, RemoveForeignEntries, ::testing::ValuesIn(removalCases()),
                         [](const ::testing::TestParamInfo<RemovalCase>& param) {
                             return caseName(param.param.name);
                         });

TEST(RemoveForeignEntriesWalk, UnlistableFolderIsAFailure)
{
    if (::geteuid() == 0) {
        GTEST_SKIP() << "root lists folders whatever their mode";
    }
    RuntimeTree tree;
    tree.build({"f locked/x"});
    fs::permissions(tree.root / "locked", fs::perms::none);

    const auto failure = removeForeignEntries(tree.root, {}, tree.directorySet({}));
    fs::permissions(tree.root / "locked", fs::perms::owner_all);

    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->error, std::errc::permission_denied);
    EXPECT_TRUE(fs::exists(tree.root / "locked" / "x"));
}

TEST(RemoveForeignEntriesWalk, FolderThatCannotBeOpenedIsAFailure)
{
    RuntimeTree tree;
    tree.build({"f a/b/c/x"});

    // Leave room for two more open files: the root and "a", not "a/b".
    const int lowestFree = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(lowestFree, 0);
    ::close(lowestFree);
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit tight = saved;
    tight.rlim_cur = static_cast<rlim_t>(lowestFree) + 2;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
    const auto failure = removeForeignEntries(tree.root, {}, tree.directorySet({}));
    ::setrlimit(RLIMIT_NOFILE, &saved);

    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->error, std::errc::too_many_files_open) << failure->error.message();
    EXPECT_TRUE(fs::exists(tree.root / "a" / "b" / "c" / "x"));
}

TEST(DeleteForeignFilesDeathTest, FailureIsReportedWithTheSystemMessage)
{
    RuntimeTree tree;
    tree.build({"l a/dangling -> nowhere"});
    const std::string message = std::make_error_code(std::errc::directory_not_empty).message();

    EXPECT_EXIT(
        {
            StderrBootstrapper bootstrapper;
            bootstrapper.deleteForeignFiles(tree.root, {}, tree.directorySet({}));
        },
        ::testing::ExitedWithCode(1), message);
}

TEST(DeleteForeignFiles, ReturnsWhenEverythingIsRemoved)
{
    RuntimeTree tree;
    tree.build({"f a/stray", "f bin/java"});
    StderrBootstrapper bootstrapper;
    bootstrapper.deleteForeignFiles(tree.root, tree.table({"bin/java"}),
                                    tree.directorySet({"bin"}));
    EXPECT_EQ(tree.listing(), (std::set<std::string>{"d bin", "f bin/java"}));
}

}  // namespace
