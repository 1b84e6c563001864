#include "utils/install_root.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

namespace fs = std::filesystem;

namespace {

const std::string kDefaultTail = "Library/Application Support/vellquarn";

// Points HOME at a fresh folder and restores the caller's HOME afterwards.
class InstallRootTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        if (const char* old = std::getenv("HOME")) {
            savedHome = old;
        }
        setHome(home.path().toStdString());
    }

    void TearDown() override
    {
        if (savedHome) {
            ::setenv("HOME", savedHome->c_str(), 1);
        } else {
            ::unsetenv("HOME");
        }
    }

    static void setHome(const std::string& value) { ::setenv("HOME", value.c_str(), 1); }

    fs::path defaultRoot() const { return fs::path(home.path().toStdString()) / kDefaultTail; }

    void writeMarker(const std::string& bytes) const
    {
        fs::create_directories(defaultRoot());
        std::ofstream(defaultRoot() / ".install_dir", std::ios::binary) << bytes;
    }

    QTemporaryDir home;
    std::optional<std::string> savedHome;
};

TEST_F(InstallRootTest, HomeDecidesTheDefaultRoot)
{
    struct Case {
        const char* home;  // nullptr: unset
        std::string expected;
    };
    const Case cases[] = {
        {nullptr, "./" + kDefaultTail},
        {"", "./" + kDefaultTail},
        {"/Users/ann", "/Users/ann/" + kDefaultTail},
        {"/Users/ann/", "/Users/ann/" + kDefaultTail},  // no doubled separator
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.home ? c.home : "(unset)");
        if (c.home) {
            setHome(c.home);
        } else {
            ::unsetenv("HOME");
        }
        EXPECT_EQ(utils::getHomeDir().native(), c.expected);
    }
}

TEST_F(InstallRootTest, MarkerFirstLineIsTakenByteForByte)
{
    struct Case {
        const char* name;
        std::string marker;
        std::optional<std::string> expected;  // nullopt: the default root
    };
    const Case cases[] = {
        {"absolute, second line ignored", "/Volumes/Data/vq\n/elsewhere\n", "/Volumes/Data/vq"},
        {"no final line feed", "/opt/vq", "/opt/vq"},
        {"carriage return kept", "/opt/vq\r\n", "/opt/vq\r"},
        {"spaces and tabs kept", " /opt/vq\t\n", " /opt/vq\t"},
        {"bare relative name", "vqroot\n", "vqroot"},
        {"no expansion", "~/vq\n", "~/vq"},
        {"empty first line", "\n/opt/vq\n", std::nullopt},
        {"empty file", "", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeMarker(c.marker);
        EXPECT_EQ(utils::getHomeDir(), c.expected ? fs::path(*c.expected) : defaultRoot());
    }
}

TEST_F(InstallRootTest, MarkerThatIsNoRegularFileIsIgnored)
{
    fs::create_directories(defaultRoot() / ".install_dir");
    EXPECT_EQ(utils::getHomeDir(), defaultRoot());
}

TEST_F(InstallRootTest, MarkerWhoseStatusCannotBeReadCountsAsAbsent)
{
    // The default root is a link to itself: looking up the marker fails with
    // "too many levels of symbolic links", not with "not found".
    const fs::path parent = defaultRoot().parent_path();
    fs::create_directories(parent);
    fs::create_symlink(defaultRoot().filename(), defaultRoot());
    std::error_code error;
    (void)fs::status(defaultRoot() / ".install_dir", error);
    ASSERT_EQ(error, std::errc::too_many_symbolic_link_levels);

    EXPECT_EQ(utils::getHomeDir(), defaultRoot());
}

TEST_F(InstallRootTest, UnreadableMarkerIsIgnored)
{
    if (::geteuid() == 0) {
        GTEST_SKIP() << "root reads files whatever their mode";
    }
    writeMarker("/opt/vq\n");
    fs::permissions(defaultRoot() / ".install_dir", fs::perms::none);
    EXPECT_EQ(utils::getHomeDir(), defaultRoot());
}

TEST(PlatformKey, IsOsxX64)
{
    EXPECT_STREQ(utils::getJdk(), "osx-x64");
}

}  // namespace
