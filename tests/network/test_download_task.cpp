/*
 * Exercises prepareFile, which brings one local path in line with a manifest entry (JvmFile:
 * digest, size, URL) on a ThreadPool. prepareAll waits on a CountdownEvent that counts the
 * entries. The fixture owns a temporary root, an HttpTestServer whose routes serve content and
 * record each request, and a StderrBootstrapper passed to every call. Tests seed the folder with
 * intact, damaged, missing, linked and special files, run the entries, then check the files on
 * disk and the requests the server saw. Failure rows run as death tests and match the one message
 * printed before exit status 1.
 */
#include "bootstrapper/download_task.h"

#include "bootstrapper/bootstrapper.h"
#include "bootstrapper/countdown_event.h"
#include "build_config.h"
#include "http_test_server.h"
#include "md5.h"
#include "stderr_bootstrapper.h"
#include "thread_pool/thread_pool.h"
#include "utils/messages.h"
#include "utils/text.h"
#include "wait_until.h"

#include <QByteArray>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <regex>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Reads the whole file as raw bytes, for exact comparison with served content.
QByteArray readAll(const fs::path& path)
{
    std::ifstream stream(path, std::ios::binary);
    return QByteArray::fromStdString(
        std::string(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()));
}

// Creates missing parent folders first, so seeds can be written at any depth.
void write(const fs::path& path, const QByteArray& content)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary).write(content.constData(), content.size());
}

// Puts a backslash before each regex special character ($& is the matched one), so a message or
// path is matched literally; for example, a.b becomes a\.b.
std::string regexEscaped(const std::string& text)
{
    static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
    return std::regex_replace(text, special, R"(\$&)");
}

class DownloadTask : public ::testing::Test {
public:
    // Every path the tests touch lies under the temporary root, which QTemporaryDir removes with
    // the fixture.
    fs::path local(const std::string& relative) const
    {
        return fs::path(root.path().toStdString()) / relative;
    }

    // A manifest entry whose URL serves content; size deliberately wrong, it plays no part.
    JvmFile served(const QByteArray& route, const QByteArray& content)
    {
        // The entry's digest is of content, so the download passes verification only if the served
        // bytes arrive unchanged.
        server.route(route, serving(content));
        return JvmFile(md5Of(content), 987654321, server.url(route));
    }

    void prepareAll(const std::vector<std::pair<fs::path, JvmFile>>& entries)
    {
        // Two worker threads, so entries may finish in any order.
        ThreadPool pool(2);
        // One count per entry, so the wait at the end covers every file.
        const auto done = std::make_shared<CountdownEvent>(entries.size());
        for (const auto& [path, file] : entries) {
            prepareFile(bootstrapper, pool, *done, path, file);
        }
        // An ASSERT in a helper returns only from the helper; a count that never reaches zero
        // still fails the test.
        ASSERT_TRUE(countsDown(done));
    }

    QTemporaryDir root;
    HttpTestServer server;
    StderrBootstrapper bootstrapper;
};

TEST_F(DownloadTask, KeepsIntactFilesAndDownloadsTheOthers)
{
    const QByteArray kept = "already here";
    const QByteArray java = "#!/bin/sh\necho java\n";
    // 300 KiB whose bytes vary with position, so data written out of order or cut short would
    // differ.
    QByteArray large(300 * 1024, '\0');
    for (int i = 0; i < large.size(); ++i) {
        large[i] = static_cast<char>(i * 7 % 251);
    }

    const fs::path keptPath = local("release");
    write(keptPath, kept);
    // Back-dated by 400 days, so any rewrite of the intact file would show in its modification
    // time.
    const auto past = fs::file_time_type::clock::now() - std::chrono::hours(24 * 400);
    fs::last_write_time(keptPath, past);
    const fs::path damagedPath = local("bin/java");
    // Longer than the new content, so leftover bytes would show unless the file is replaced whole.
    write(damagedPath, "an older java, longer than the new one");
    // None of lib/server/deep exists yet, so its folders must be created.
    const fs::path missingPath = local("lib/server/deep/libjvm.so");
    const fs::path emptyPath = local("conf/empty");

    // The kept entry's URL has no route on the server; its absence from the requests below shows
    // it was never fetched.
    prepareAll({{keptPath, JvmFile(md5Of(kept), 0, server.url("/rt/release"))},
                {damagedPath, served("/rt/java", java)},
                {missingPath, served("/rt/libjvm.so", large)},
                {emptyPath, served("/rt/empty", "")}});
    EXPECT_EQ(readAll(keptPath), kept);
    EXPECT_EQ(fs::last_write_time(keptPath), past) << "an intact file must not be rewritten";

    EXPECT_EQ(readAll(damagedPath), java);
    EXPECT_EQ(readAll(missingPath), large);
    // Empty content still leaves a regular file of size zero.
    EXPECT_TRUE(fs::is_regular_file(emptyPath));
    EXPECT_EQ(fs::file_size(emptyPath), 0U);

    std::vector<QByteArray> fetched;
    for (const HttpTestServer::Request& request : server.requests()) {
        fetched.push_back(request.path);
        // Each fetch sends the client token as its User-Agent.
        EXPECT_EQ(request.userAgent, QByteArray(config::kClientToken));
    }
    // Sorted because the two workers fetch in no fixed order.
    std::sort(fetched.begin(), fetched.end());
    EXPECT_EQ(fetched, (std::vector<QByteArray>{"/rt/empty", "/rt/java", "/rt/libjvm.so"}));
}

// A file is asked for as it is stored: Qt would inflate a compressed body
// without bound, and the digest is of the stored bytes anyway.
TEST_F(DownloadTask, AsksForTheFileAsStored)
{
    const QByteArray content = "#!/bin/sh\necho java\n";
    const fs::path path = local("bin/java");
    prepareAll({{path, served("/rt/java", content)}});
    EXPECT_EQ(readAll(path), content);
    ASSERT_EQ(server.requests().size(), 1U);
    // identity asks the server for the bytes as stored, with no content coding applied.
    EXPECT_EQ(server.requests()[0].acceptEncoding, "identity");
}

// A damaged entry gets a fresh file: nothing that a listed path leads to
// outside the runtime folder is emptied, written or opened.
TEST_F(DownloadTask, NeverWritesThroughLinksOrOpensSpecialFiles)
{
    const QByteArray content = "the genuine file";
    const fs::path outside = local("outside");
    write(outside / "hard", "outside, shared by a hard link");
    write(outside / "soft", "outside, named by a symbolic link");
    // lstat describes a link itself, not its target; info starts zeroed.
    const auto inodeOf = [](const fs::path& path) {
        struct stat info {};
        EXPECT_EQ(::lstat(path.c_str(), &info), 0);
        return info.st_ino;
    };
    // Recorded before the run, so a replaced outside file would show a new inode.
    const auto hardInode = inodeOf(outside / "hard");

    const fs::path hardLink = local("runtime/lib/hard");
    const fs::path softLink = local("runtime/lib/soft");
    const fs::path pipe = local("runtime/lib/pipe");
    fs::create_directories(hardLink.parent_path());
    // Both names share one inode, so writing into the runtime path would change the outside file.
    fs::create_hard_link(outside / "hard", hardLink);
    fs::create_symlink(outside / "soft", softLink);
    // Opening a FIFO for reading blocks until a writer appears, so a run that opened this path
    // would hang.
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0644), 0);

    prepareAll({{hardLink, served("/rt/hard", content)},
                {softLink, served("/rt/soft", content)},
                {pipe, served("/rt/pipe", content)}});

    EXPECT_EQ(readAll(outside / "hard"), "outside, shared by a hard link");
    EXPECT_EQ(readAll(outside / "soft"), "outside, named by a symbolic link");
    // A count of 1 shows the runtime name was given a new file rather than left sharing this one.
    EXPECT_EQ(fs::hard_link_count(outside / "hard"), 1U);
    EXPECT_EQ(inodeOf(outside / "hard"), hardInode);
    for (const fs::path& path : {hardLink, softLink, pipe}) {
        // symlink_status does not follow links, so each listed path must now be a plain file of
        // its own.
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(path))) << path;
        EXPECT_EQ(readAll(path), content) << path;
    }
}

// Each failure ends the process with status 1 after showing one text.
struct FailureCase {
    const char* name;
    std::function<std::pair<fs::path, JvmFile>(DownloadTask&)> setUp;  // returns the entry
    // The text as a pattern; "{path}" stands for the local path, whose
    // folder differs between the test and its death-test child.
    std::function<std::wstring()> message;
    // Put in place of {path} after the wildcard folder; it is empty when the text has no {path}.
    std::string relativePath;
};

// gtest prints a row by its name alone.
void PrintTo(const FailureCase& row, std::ostream* out)
{
    *out << row.name;
}

// Derives from the fixture so setUp can reach its server, its root and local().
class DownloadFailure : public DownloadTask, public ::testing::WithParamInterface<FailureCase> {};

std::string pattern(const std::wstring& message, const std::string& relativePath)
{
    const std::string text = utils::toUtf8(message);
    const auto at = text.find("{path}");
    if (at == std::string::npos) {
        return regexEscaped(text) + "\n";
    }
    return regexEscaped(text.substr(0, at)) + "/.*/" + regexEscaped(relativePath) +
           regexEscaped(text.substr(at + 6)) + "\n";
}

TEST_P(DownloadFailure, IsReportedWithItsText)
{
    // In threadsafe style the child re-runs the binary up to this test, so it builds its own
    // fixture and temporary folder; this is why paths are matched through a wildcard.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const FailureCase& failure = GetParam();
    // setUp runs inside the death statement, so it runs in the child; both the exit code 1 and the
    // text must match.
    EXPECT_EXIT(prepareAll({failure.setUp(*this)}), ::testing::ExitedWithCode(1),
                pattern(failure.message(), failure.relativePath));
}

INSTANTIATE_TEST_SUITE_P(
    Failures, DownloadFailure,
    ::testing::Values(
        FailureCase{"HttpErrorStatus",
                    [](DownloadTask& self) {
                        // The 404 reply carries a body, yet the error status alone yields the
                        // network error text.
                        self.server.route("/rt/gone", serving("gone", 404, "Not Found"));
                        return std::make_pair(self.local("bin/gone"),
                                              JvmFile(md5Of("x"), 0, self.server.url("/rt/gone")));
                    },
                    [] { return download_text::networkError("{path}"); }, "bin/gone"},
        FailureCase{"WrongBytes",
                    [](DownloadTask& self) {
                        // The served bytes differ from the digest's, so the download completes and
                        // then fails verification.
                        self.server.route("/rt/lib", serving("tampered"));
                        return std::make_pair(
                            self.local("lib/libz.so"),
                            JvmFile(md5Of("genuine"), 0, self.server.url("/rt/lib")));
                    },
                    [] { return utils::verificationFailed(L"{path}"); }, "lib/libz.so"},
        // Sent compressed all the same: taken as sent, never inflated to
        // the 12 MiB the host claims it stands for.
        FailureCase{"CompressedBodyIsNotInflated",
                    [](DownloadTask& self) {
                        // The digest is of the inflated zeros, so keeping the short body as sent
                        // fails verification, which is the expected outcome.
                        const QByteArray zeros(12 * 1024 * 1024, '\0');
                        // qCompress puts the uncompressed length in four leading bytes, which
                        // mid(4) drops.
                        HttpTestServer::Response response =
                            serving(qCompress(zeros, 9).mid(4));  // zlib stream
                        response.headers.emplace_back("Content-Encoding", "deflate");
                        self.server.route("/rt/zeros", response);
                        return std::make_pair(
                            self.local("lib/zeros"),
                            JvmFile(md5Of(zeros), 0, self.server.url("/rt/zeros")));
                    },
                    [] { return utils::verificationFailed(L"{path}"); }, "lib/zeros"},
        // Only https reaches the network: a local file, even one with the
        // listed digest, or a pipe that would block the read, is refused.
        FailureCase{"LocalFileUrlIsRefused",
                    [](DownloadTask& self) {
                        // The digest matches this file, so only the refused scheme can make the
                        // entry fail.
                        write(self.local("outside/hostname"), "a file of the user's");
                        return std::make_pair(
                            self.local("etc/hostname"),
                            JvmFile(md5Of("a file of the user's"), 0,
                                    QUrl::fromLocalFile(QString::fromStdString(
                                        self.local("outside/hostname").string()))));
                    },
                    [] { return download_text::networkError("{path}"); }, "etc/hostname"},
        FailureCase{"PipeUrlIsRefused",
                    [](DownloadTask& self) {
                        // A FIFO with no writer, whose open would block a read.
                        const fs::path pipe = self.local("outside/pipe");
                        fs::create_directories(pipe.parent_path());
                        ::mkfifo(pipe.c_str(), 0600);
                        return std::make_pair(
                            self.local("lib/pipe"),
                            JvmFile(md5Of(""), 0,
                                    QUrl::fromLocalFile(QString::fromStdString(pipe.string()))));
                    },
                    [] { return download_text::networkError("{path}"); }, "lib/pipe"},
        FailureCase{"RedirectIsNotFollowed",
                    [](DownloadTask& self) {
                        // A 301 status does not count as a network failure here: its body, moved,
                        // reaches verification and fails there.
                        HttpTestServer::Response moved = serving("moved", 301, "Moved Permanently");
                        moved.headers.emplace_back("Location", "/rt/real");
                        self.server.route("/rt/old", moved);
                        // Following the redirect would give the right bytes.
                        JvmFile file = self.served("/rt/real", "genuine");
                        // Only the entry's URL moves to /rt/old; its digest stays that of genuine.
                        file.url = self.server.url("/rt/old");
                        return std::make_pair(self.local("bin/moved"), file);
                    },
                    [] { return utils::verificationFailed(L"{path}"); }, "bin/moved"},
        FailureCase{"FolderInPlaceOfTheFile",
                    [](DownloadTask& self) {
                        // A folder stands at the file's own path.
                        fs::create_directories(self.local("lib/taken"));
                        return std::make_pair(self.local("lib/taken"),
                                              JvmFile(md5Of("x"), 0, self.server.url("/rt/x")));
                    },
                    [] { return download_text::failedToOpenForReading("{path}"); }, "lib/taken"},
        FailureCase{"ParentFolderCannotBeCreated",
                    [](DownloadTask& self) {
                        // A plain file at lib keeps lib/sub from being created.
                        write(self.local("lib"), "a file where a folder belongs");
                        return std::make_pair(self.local("lib/sub/libx.so"),
                                              JvmFile(md5Of("x"), 0, self.server.url("/rt/x")));
                    },
                    [] {
                        // The system's own message for the same failure.
                        QTemporaryDir scratch;
                        // Repeats the same failure in a scratch folder to obtain the system's
                        // wording, whatever the platform.
                        const fs::path blocker = fs::path(scratch.path().toStdString()) / "lib";
                        write(blocker, "x");
                        std::error_code error;
                        fs::create_directories(blocker / "sub", error);
                        // Converted to wide text like the other rows' messages; it contains no
                        // {path}.
                        return utils::fromUtf8(error.message());
                    },
                    ""}),
    [](const ::testing::TestParamInfo<FailureCase>& row) { return std::string(row.param.name); });

}  // namespace
