// The shipped check command, on loopback only: hosts where nothing listens,
// and the tests' HTTPS servers, whose authority the program is given with
// --ca.
#include "build_config.h"
#include "publish/common/diagnostics.h"
#include "publish/hosts/ca_file.h"
#include "publish/manifests/manifest_writer.h"

#include "http_test_server.h"
#include "program_run.h"
#include "tls_test_server.h"

#include <QCryptographicHash>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSslCertificate>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

using namespace publish;

namespace {

// A port on loopback where nothing listens.
std::string refusingHost()
{
    // Keeps only host and port from the URL, the form that --primary and --fallback take and that
    // rows on standard error begin with.
    return HttpTestServer::refusingUrl("/").authority().toStdString();
}

// Both hosts refuse connections, so neither gives a manifest: the run must exit with the
// check-failed status and print one error row and one summary line per host.
TEST(ProgramCheck, HostsThatServeNothingFailTheCheck)
{
    const std::string primary = refusingHost();
    const std::string fallback = refusingHost();
    const ProgramRun result = run({"check", "--primary", primary, "--fallback", fallback});
    EXPECT_EQ(result.status, kExitCheckFailed) << result.err;
    // The failures are problems, on standard error; the summary is the result.
    const std::vector<std::string> err = lines(result.err);
    // Three lines: a heading that starts with HOST, then the primary's row, then the fallback's;
    // rfind(x, 0) == 0 is how these tests check that a line starts with x.
    ASSERT_EQ(err.size(), 3u) << result.err;
    EXPECT_EQ(err[0].rfind("HOST", 0), 0u);
    // The manifest's row names its path on the host.
    const std::string manifestRow =
        std::string("  ") + (config::kManifestPath + 1) + "  unreachable: ";
    EXPECT_NE(err[1].find(primary + manifestRow), std::string::npos) << err[1];
    EXPECT_NE(err[2].find(fallback + manifestRow), std::string::npos) << err[2];
    EXPECT_EQ(lines(result.out), (std::vector<std::string>{primary + ": no usable manifest",
                                                           fallback + ": no usable manifest"}));
}

// Two kinds of bad --ca input: a file whose only text is a banner line with no certificate after
// it, and a path that does not exist. Both must stop the run with the usage/IO status before any
// host is contacted.
TEST(ProgramCheck, ACaFileThatHoldsNoCertificateIsAnInputError)
{
    QTemporaryDir folder;
    const std::string notACertificate = folder.filePath(QStringLiteral("ca.pem")).toStdString();
    // The temporary stream is flushed and closed at the end of this statement, so the file is
    // complete before the program reads it.
    std::ofstream(notACertificate) << "-----BEGIN NOTHING-----\n";
    const std::string missing = folder.filePath(QStringLiteral("missing.pem")).toStdString();
    const std::string primary = refusingHost();

    ProgramRun result = run({"check", "--primary", primary, "--ca", notACertificate});
    EXPECT_EQ(result.status, kExitUsageOrIo);
    // Exact match: standard error holds nothing but the one problem line, built from the file path
    // and the same noCertificate text that the program uses.
    EXPECT_EQ(result.err,
              problemLine({QString::fromStdString(notACertificate), ca_text::noCertificate()}));
    EXPECT_EQ(result.out, "") << "no host was asked";

    result = run({"check", "--primary", primary, "--ca", missing});
    EXPECT_EQ(result.status, kExitUsageOrIo);
    EXPECT_EQ(lines(result.err).size(), 1u) << result.err;
    // For the missing file only the prefix is fixed (program name, path, ": "); the reason is left
    // to whatever the failed read reports.
    EXPECT_EQ(result.err.rfind("vellquarn-publish: " + missing + ": ", 0), 0u) << result.err;
}

// Under AddressSanitizer Qt 5's network thread can leave the TLS
// connections it kept to the process's end, which LeakSanitizer reports now
// and then; the check's own memory is checked in process by its unit tests.
const std::vector<std::pair<QString, std::string>> kTlsRunEnvironment = {
    {QStringLiteral("ASAN_OPTIONS"), "detect_leaks=0"}};

std::string hostOf(const HttpTestServer& server)
{
    return server.url("/").authority().toStdString();
}

// The authority that the TLS test servers present; check() passes it with --ca unless a test gives
// another file.
std::string testCa()
{
    return testCertificateFile();
}

std::string inCaDir(const char* name)
{
    return std::string(TEST_CA_DIR) + "/" + name;
}

// A small release, its files under /rt/ on the host its URLs name.
const std::map<QString, QByteArray> kRelease = {
    {QStringLiteral("bin/java"), "#!/bin/sh\n"},
    {QStringLiteral("lib/a"), "aaa"},
};

// Writes one platform whose rows map each path to [MD5 hex, size, URL under /rt/ on urlsOn]. For
// example, lib/a becomes [md5("aaa"), 3, <urlsOn>/rt/lib/a]. Passing a server other than the one
// that serves the manifest is how a test makes the URLs name a foreign host.
QByteArray releaseManifest(const HttpTestServer& urlsOn,
                           const std::map<QString, QByteArray>& files = kRelease)
{
    QJsonObject platform;
    for (const auto& [path, content] : files) {
        platform.insert(
            path,
            QJsonArray{QString::fromLatin1(
                           QCryptographicHash::hash(content, QCryptographicHash::Md5).toHex()),
                       content.size(), urlsOn.url("/rt/" + path.toUtf8()).toString()});
    }
    return manifestText(QJsonObject(), platform);
}

// As the shipped configuration serves it: no warning.
HttpTestServer::Response manifestResponse(const QByteArray& manifest)
{
    // Replacing the headers with Cache-Control: no-cache alone keeps the manifest row free of a
    // warning, so tests can count error lines exactly.
    HttpTestServer::Response response = serving(manifest);
    response.headers = {{"Cache-Control", "no-cache"}};
    return response;
}

// Routes each release file under /rt/ with its bytes, matching the URLs that releaseManifest
// writes.
void serveFiles(HttpTestServer& server)
{
    for (const auto& [path, content] : kRelease) {
        server.route("/rt/" + path.toUtf8(), serving(content));
    }
}

// Both hosts serve the release, each its own files, from one manifest
// naming the primary.
class ProgramCheckHosts : public ::testing::Test {
protected:
    // Both servers get one manifest whose URLs name the primary. When the fallback is checked, the
    // check is expected to point those URLs at the fallback, so each host's own files are fetched.
    void SetUp() override
    {
        for (HttpTestServer* server : {&primary, &fallback}) {
            server->route(config::kManifestPath, manifestResponse(releaseManifest(primary)));
            serveFiles(*server);
        }
    }

    // Arguments are check, both hosts, then --ca unless ca is empty, then the caller's extra
    // options. The run uses the environment that turns leak detection off.
    ProgramRun check(const std::vector<std::string>& more = {},
                     const std::string& ca = testCa()) const
    {
        std::vector<std::string> args = {"check", "--primary", hostOf(primary), "--fallback",
                                         hostOf(fallback)};
        if (!ca.empty()) {
            args.insert(args.end(), {"--ca", ca});
        }
        args.insert(args.end(), more.begin(), more.end());
        return run(args, std::string(), kTlsRunEnvironment);
    }

    HttpTestServer primary;
    HttpTestServer fallback;
};

// Every file is served with its listed digest and size, so there is no error output and there is
// one summary line for each host.
TEST_F(ProgramCheckHosts, TwoHostsServingOneReleasePass)
{
    const ProgramRun result = check();
    EXPECT_EQ(result.status, kExitOk) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(lines(result.out).size(), 2u) << result.out;
}

TEST(ProgramCheck, AFallbackThatIsThePrimaryIsRefused)
{
    // Nothing listens on 127.0.0.1:443 in a test; the check must not get
    // that far. Letter case and the default port make no other host.
    for (const auto& [primary, fallback] :
         {std::pair{"127.0.0.1:443", "127.0.0.1"}, std::pair{"LocalHost", "localhost:443"}}) {
        SCOPED_TRACE(fallback);
        // No --ca is given, so refusing the pair cannot depend on any TLS setup.
        const ProgramRun result = run({"check", "--primary", primary, "--fallback", fallback});
        EXPECT_EQ(result.status, kExitUsageOrIo);
        ASSERT_EQ(lines(result.err).size(), 1u) << result.err;
        // The message must name --fallback and the value as given, before any host is contacted.
        EXPECT_EQ(result.err.rfind(
                      std::string("vellquarn-publish: check: --fallback ") + fallback + ": ", 0),
                  0u)
            << result.err;
        EXPECT_EQ(result.out, "");
    }
}

TEST_F(ProgramCheckHosts, URLsNamingAnotherHostThanThePrimaryFailBothHosts)
{
    // --primary names a host the manifest's URLs do not: the fallback's
    // rewrite changes nothing, and its "files" would all come from origin.
    HttpTestServer origin;
    serveFiles(origin);
    // Only the manifests change: their URLs now name origin, which serves the files, while the
    // primary and the fallback still serve theirs.
    for (HttpTestServer* server : {&primary, &fallback}) {
        server->route(config::kManifestPath, manifestResponse(releaseManifest(origin)));
    }
    const ProgramRun result = check();
    EXPECT_EQ(result.status, kExitCheckFailed) << result.err;
    // No reason is fixed here, only that the host's manifest row exists.
    const std::string manifestRow = std::string("  ") + (config::kManifestPath + 1) + "  ";
    for (const HttpTestServer* server : {&primary, &fallback}) {
        const std::string row = hostOf(*server) + std::string(" ");
        bool found = false;
        // A host passes if some line starts with its host, carries the manifest row and names
        // origin's host.
        for (const std::string& line : lines(result.err)) {
            found =
                found || (line.rfind(row, 0) == 0 && line.find(manifestRow) != std::string::npos &&
                          line.find(hostOf(origin)) != std::string::npos);
        }
        EXPECT_TRUE(found) << "no manifest row of " << row << "naming " << hostOf(origin) << ":\n"
                           << result.err;
    }
    // The fallback's summary is the second line; none of its 2 files count as ok, because its URLs
    // lead to origin.
    EXPECT_EQ(lines(result.out).at(1).rfind(hostOf(fallback) + ": 0/2 files ok", 0), 0u)
        << result.out;
    // The single request is the manifest: no file was fetched from the fallback.
    EXPECT_EQ(fallback.requests().size(), 1u) << "the fallback served the manifest alone";
}

TEST_F(ProgramCheckHosts, AFailureRowNamesTheURLBesideThePath)
{
    // Only the fallback's lib/a breaks; the primary's copy is still served.
    fallback.route("/rt/lib/a", serving("gone", 410, "Gone"));
    const ProgramRun result = check();
    EXPECT_EQ(result.status, kExitCheckFailed);
    const std::vector<std::string> err = lines(result.err);
    // A heading and one failure row, which carries host, path, full URL and the HTTP status.
    ASSERT_EQ(err.size(), 2u) << result.err;
    const std::string url = fallback.url("/rt/lib/a").toString().toStdString();
    EXPECT_EQ(err[1].rfind(hostOf(fallback) + "  lib/a  ", 0), 0u) << err[1];
    EXPECT_NE(err[1].find(url), std::string::npos) << err[1];
    EXPECT_NE(err[1].find("status 410"), std::string::npos) << err[1];
}

TEST_F(ProgramCheckHosts, ACaThatDidNotIssueTheHostsCertificateIsNamed)
{
    // The servers present the test's self-signed authority, "CN=127.0.0.1".
    const ProgramRun result = check({}, inCaDir("other-ca.pem"));
    EXPECT_EQ(result.status, kExitCheckFailed);
    const std::vector<std::string> err = lines(result.err);
    ASSERT_EQ(err.size(), 3u) << result.err;
    for (const std::string& row : {err[1], err[2]}) {
        EXPECT_NE(row.find("TLS: "), std::string::npos) << row;
        EXPECT_NE(row.find("\"127.0.0.1\""), std::string::npos) << "the issuer: " << row;
        EXPECT_NE(row.find("\"Another test CA\""), std::string::npos) << "the CA given: " << row;
    }
}

TEST_F(ProgramCheckHosts, ACertificateThatIsNoAuthorityIsRefusedBeforeAnyHostIsAsked)
{
    // Each file must be refused as an authority when its certificate is read: one error line
    // naming the file, text that contains leaf.example, nothing on standard output, and no request
    // on either server.
    for (const char* name : {"leaf.pem", "no-flag.pem"}) {
        SCOPED_TRACE(name);
        const ProgramRun result = check({}, inCaDir(name));
        EXPECT_EQ(result.status, kExitUsageOrIo);
        ASSERT_EQ(lines(result.err).size(), 1u) << result.err;
        EXPECT_EQ(result.err.rfind("vellquarn-publish: " + inCaDir(name) + ": ", 0), 0u)
            << result.err;
        EXPECT_NE(result.err.find("leaf.example"), std::string::npos) << result.err;
        EXPECT_EQ(result.out, "");
        EXPECT_TRUE(primary.requests().empty() && fallback.requests().empty());
    }
}

// Converts the PEM authority to DER with QSslCertificate and expects the check to pass exactly as
// it does with PEM.
TEST_F(ProgramCheckHosts, TheCaMayBeGivenInDer)
{
    QFile pem(QString::fromStdString(testCa()));
    ASSERT_TRUE(pem.open(QIODevice::ReadOnly));
    QTemporaryDir folder;
    const QString der = folder.filePath(QStringLiteral("ca.der"));
    QFile out(der);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(QSslCertificate(pem.readAll(), QSsl::Pem).toDer());
    // Closing flushes the DER bytes before the program reads the file.
    out.close();
    const ProgramRun result = check({}, der.toStdString());
    EXPECT_EQ(result.status, kExitOk) << result.err;
}

// The check's help text and the noCertificate error must both name the two formats with the same
// phrase.
TEST(ProgramCheck, HelpAndErrorsAgreeOnTheCaFormats)
{
    const ProgramRun help = run({"check", "--help"});
    EXPECT_EQ(help.status, kExitOk);
    EXPECT_NE(help.out.find("(PEM or DER)"), std::string::npos) << help.out;
    EXPECT_NE(ca_text::noCertificate().indexOf(QStringLiteral("(PEM or DER)")), -1);
}

TEST_F(ProgramCheckHosts, OneHostAloneIsCheckedWithOnly)
{
    // The fallback lacks a file and serves another release: neither
    // matters when the primary is checked alone.
    fallback.route("/rt/lib/a", serving("gone", 410, "Gone"));
    // The release is 10 + 3 = 13 bytes, printed as 0.00001 MB. The fallback receives no request at
    // all.
    ProgramRun result = check({"--only", "primary"});
    EXPECT_EQ(result.status, kExitOk) << result.err;
    EXPECT_EQ(lines(result.out),
              std::vector<std::string>{hostOf(primary) + ": 2/2 files ok, 0.00001 of 0.00001 MB"});
    EXPECT_TRUE(fallback.requests().empty());

    result = check({"--only", "fallback"});
    // Alone, the fallback fails only on lib/a: 1 of 2 files. Its summary must contain no release
    // comparison, since no other host was read.
    EXPECT_EQ(result.status, kExitCheckFailed);
    ASSERT_EQ(lines(result.out).size(), 1u) << result.out;
    EXPECT_EQ(lines(result.out)[0].rfind(hostOf(fallback) + ": 1/2 files ok", 0), 0u) << result.out;
    EXPECT_EQ(lines(result.out)[0].find("release"), std::string::npos) << "no skew compared";

    // Another release on the fallback alone is no skew.
    fallback.route(config::kManifestPath,
                   manifestResponse(releaseManifest(primary, {*kRelease.begin()})));
    result = check({"--only", "fallback"});
    EXPECT_EQ(result.status, kExitOk) << result.err;
}

TEST_F(ProgramCheckHosts, JsonGivesOneDocumentOnStandardOutput)
{
    fallback.route("/rt/lib/a", serving("gone", 410, "Gone"));
    // With --json, all of the output is one document holding the exit status and one object per
    // host in primary, fallback order. Each failure carries its path, its URL and its reason.
    const ProgramRun result = check({"--json"});
    EXPECT_EQ(result.status, kExitCheckFailed);
    QJsonParseError error{};
    const QJsonDocument document =
        QJsonDocument::fromJson(QByteArray::fromStdString(result.out), &error);
    ASSERT_EQ(error.error, QJsonParseError::NoError) << result.out;
    const QJsonObject top = document.object();
    EXPECT_EQ(top.value(QStringLiteral("status")).toInt(-1), kExitCheckFailed);
    const QJsonArray hosts = top.value(QStringLiteral("hosts")).toArray();
    ASSERT_EQ(hosts.size(), 2);
    const QJsonObject failed = hosts[1].toObject();
    EXPECT_EQ(failed.value(QStringLiteral("host")).toString().toStdString(), hostOf(fallback));
    const QJsonArray failures = failed.value(QStringLiteral("failures")).toArray();
    ASSERT_EQ(failures.size(), 1);
    EXPECT_EQ(failures[0].toObject().value(QStringLiteral("path")).toString(),
              QStringLiteral("lib/a"));
    EXPECT_EQ(failures[0].toObject().value(QStringLiteral("url")).toString(),
              fallback.url("/rt/lib/a").toString());
    EXPECT_EQ(failures[0].toObject().value(QStringLiteral("reason")).toString(),
              QStringLiteral("status 410"));
}

}  // namespace
