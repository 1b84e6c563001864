/*
 * Tests the check's verdicts that need no network. They cover the failure reason for each kind of
 * transfer outcome, the manifest URL, host comparison and host syntax, and the exit status,
 * failure table, summary line and JSON built from host reports. Each test builds its input in
 * memory: `TransferOutcome` values start from `ok()` and change a field or two, and `HostReport`
 * values come from `report()`. Host syntax is read from a case table that the build's own check
 * also uses.
 */
#include "bootstrapper/network_helper.h"
#include "build_config.h"
#include "publish/common/diagnostics.h"
#include "publish/hosts/check_report.h"
#include "publish/hosts/host_syntax.h"
#include "publish/hosts/manifest_url.h"
#include "publish/hosts/transfer_outcome.h"

#include "case_name.h"
#include "qt_printers.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>

using namespace publish;

namespace {

// Two distinct digests: `kDigest` is the one a listed file is expected to have, and `kOther`
// stands for a body that does not match it.
const utils::Md5Digest kDigest = utils::parseHex("00112233445566778899aabbccddeeff");
const utils::Md5Digest kOther = utils::parseHex("ffeeddccbbaa99887766554433221100");

// With the default of 10 bytes, this outcome matches the listed file built in
// `NamesWhatTheClientWouldMeet` (size 10, `kDigest`), so `failureReason` returns no reason for it.
TransferOutcome ok(std::uint64_t bytes = 10)
{
    TransferOutcome outcome;
    outcome.status = 200;
    outcome.received = bytes;
    outcome.md5 = kDigest;
    return outcome;
}

// One row of the `failureReason` table: a named outcome, whether a listed file is checked or the
// manifest, and the reason expected.
struct ReasonCase {
    const char* name;
    TransferOutcome outcome;
    bool listed;  // a file (size 10, kDigest), or the manifest
    // `std::nullopt` means the outcome is expected to pass with no reason at all.
    std::optional<QString> reason;
};

// gtest prints a parameter with this overload, so a failing case shows its name instead of raw
// bytes.
void PrintTo(const ReasonCase& c, std::ostream* out)
{
    *out << c.name;
}

std::vector<ReasonCase> reasonCases()
{
    // Starts from a passing outcome and applies one change, so each case differs from success only
    // in the fields it sets.
    const auto with = [](auto change) {
        TransferOutcome outcome = ok();
        change(outcome);
        return outcome;
    };
    return {
        {"intact file", ok(), true, std::nullopt},
        {"manifest answered", ok(), false, std::nullopt},
        {"not found", with([](auto& o) {
             // A 404 that also carries a network error is still reported by its status, so the
             // status takes precedence over the error code.
             o.status = 404;
             o.networkError = QNetworkReply::ContentNotFoundError;
         }),
         true, check_text::status(404)},
        {"server error on the manifest", with([](auto& o) { o.status = 503; }), false,
         check_text::status(503)},
        {"redirect", with([](auto& o) {
             // A redirect with a target names where it points; case 301 below has no target and
             // falls back to plain status text.
             o.status = 302;
             o.redirectTarget = QUrl(QStringLiteral("https://elsewhere/x"));
         }),
         true, check_text::redirect(QStringLiteral("https://elsewhere/x"))},
        {"redirect without a target", with([](auto& o) { o.status = 301; }), true,
         check_text::status(301)},
        {"wrong digest", with([](auto& o) { o.md5 = kOther; }), true, check_text::wrongDigest()},
        {"short body", with([](auto& o) { o.received = 4; }), true,
         check_text::wrongSize(10, 4, false)},
        {"longer body, cut off", with([](auto& o) {
             // The cancel here follows `tooLong`, and the reason is the size mismatch with the
             // cut-off flag set, not an unreachable host.
             o.received = 11;
             o.tooLong = true;
             o.networkError = QNetworkReply::OperationCanceledError;
         }),
         true, check_text::wrongSize(10, 11, true)},
        {"refused connection", with([](auto& o) {
             // Status 0 with a connection error yields the error text as the unreachable reason.
             o.status = 0;
             o.networkError = QNetworkReply::ConnectionRefusedError;
             o.errorText = QStringLiteral("Connection refused");
         }),
         true, check_text::unreachable(QStringLiteral("Connection refused"))},
        {"broken off mid-body", with([](auto& o) {
             // A 200 status does not save a transfer whose body was broken off: any network error
             // mid-body reads as unreachable.
             o.received = 3;
             o.networkError = QNetworkReply::RemoteHostClosedError;
             o.errorText = QStringLiteral("Connection closed");
         }),
         true, check_text::unreachable(QStringLiteral("Connection closed"))},
        // Qt ends a reply whose body does not decode: Qt 5 as a protocol
        // failure, Qt 6 as a content error.
        {"a file whose body does not decode, under Qt 5", with([](auto& o) {
             o.received = 0;
             o.contentEncoding = "gzip";
             o.networkError = QNetworkReply::ProtocolFailure;
             o.errorText = QStringLiteral("Data corrupted");
         }),
         true, check_text::badEncoding("gzip")},
        {"a manifest whose body does not decode, under Qt 6", with([](auto& o) {
             o.received = 0;
             o.contentEncoding = "deflate";
             o.networkError = QNetworkReply::UnknownContentError;
             o.errorText = QStringLiteral("Decompression failed: ");
         }),
         false, check_text::badEncoding("deflate")},
        {"a protocol failure without an encoding", with([](auto& o) {
             // No `contentEncoding` is set, so the protocol failure falls through to the
             // unreachable reason with Qt's text.
             o.received = 3;
             o.networkError = QNetworkReply::ProtocolFailure;
             o.errorText = QStringLiteral("Data corrupted");
         }),
         true, check_text::unreachable(QStringLiteral("Data corrupted"))},
        {"certificate refused", with([](auto& o) {
             o.status = 0;
             o.networkError = QNetworkReply::SslHandshakeFailedError;
             // Several certificate errors are joined with "; " inside one `tls` reason.
             o.tlsErrors = QStringList{QStringLiteral("The certificate has expired"),
                                       QStringLiteral("The host name did not match")};
         }),
         true,
         check_text::tls(
             QStringLiteral("The certificate has expired; The host name did not match"))},
        {"issuer not trusted", with([](auto& o) {
             o.status = 0;
             o.networkError = QNetworkReply::SslHandshakeFailedError;
             // With an untrusted issuer and no `--ca` authorities given, the empty list is passed
             // to `untrustedIssuer`.
             o.untrustedIssuer = QStringLiteral("Staging CA");
         }),
         false, check_text::tls(check_text::untrustedIssuer(QStringLiteral("Staging CA"), {}))},
        {"issuer not trusted, and the name did not match", with([](auto& o) {
             o.status = 0;
             o.networkError = QNetworkReply::SslHandshakeFailedError;
             // When both are present, the issuer text comes first and the remaining TLS errors
             // follow after "; ".
             o.untrustedIssuer = QStringLiteral("Staging CA");
             o.tlsErrors = QStringList{QStringLiteral("The host name did not match")};
         }),
         true,
         check_text::tls(check_text::untrustedIssuer(QStringLiteral("Staging CA"), {}) +
                         QStringLiteral("; The host name did not match"))},
        {"handshake failed without a certificate error", with([](auto& o) {
             o.status = 0;
             o.networkError = QNetworkReply::SslHandshakeFailedError;
             // With no certificate error listed, the handshake's own error text fills the `tls`
             // reason.
             o.errorText = QStringLiteral("SSL handshake failed");
         }),
         false, check_text::tls(QStringLiteral("SSL handshake failed"))},
        {"silent for too long", with([](auto& o) {
             // The idle reason carries no number from the outcome. The 30 comes from the limits
             // passed in, just as a 1000 ms idle limit yields `idle(1)` in the network tests.
             o.status = 0;
             o.idleTimeout = true;
             o.networkError = QNetworkReply::OperationCanceledError;
         }),
         true, check_text::idle(30)},
        {"cut off as too slow", with([](auto& o) {
             // Both numbers in `tooSlow` come from `kTransferLimits`: the bytes a window and the
             // window length.
             o.received = 3;
             o.tooSlow = true;
             o.networkError = QNetworkReply::OperationCanceledError;
         }),
         true, check_text::tooSlow(1024, 30)},
        {"manifest not complete in time", with([](auto& o) {
             // Running over time on the manifest fails without any network error being set; the
             // limit shown comes from the limits.
             o.received = 3;
             o.overTime = true;
         }),
         false, check_text::manifestTooSlow(10)},
    };
}

// A parameterized fixture, filled with the rows of `reasonCases()` by the instantiation below.
class FailureReason : public ::testing::TestWithParam<ReasonCase> {};

TEST_P(FailureReason, NamesWhatTheClientWouldMeet)
{
    const ReasonCase& c = GetParam();
    // A file row is checked against size 10 and `kDigest`, the values `ok()` produces; a manifest
    // row passes no listed file.
    const std::optional<ListedFile> listed =
        c.listed ? std::optional<ListedFile>(ListedFile{kDigest, 10}) : std::nullopt;
    EXPECT_EQ(failureReason(c.outcome, listed, kTransferLimits), c.reason);
}

// `caseName` turns each row's prose name into a test name gtest accepts.
INSTANTIATE_TEST_SUITE_P(Outcomes, FailureReason, ::testing::ValuesIn(reasonCases()),
                         [](const ::testing::TestParamInfo<ReasonCase>& param) {
                             return caseName(param.param.name);
                         });

// The manifest URL is https, then the host with any port kept, then `kManifestPath`.
TEST(ManifestUrl, IsTheBootstrappersPathOnTheHost)
{
    const QString path = QLatin1String(config::kManifestPath);
    EXPECT_EQ(manifestUrl(QStringLiteral("cdn.example")),
              QUrl(QStringLiteral("https://cdn.example") + path));
    EXPECT_EQ(manifestUrl(QStringLiteral("cdn.example:8443")),
              QUrl(QStringLiteral("https://cdn.example:8443") + path));
    // This ties the check to the client: the bootstrapper's runtime endpoint, with the primary
    // host swapped out, must be the exact URL the check asks for.
    EXPECT_EQ(manifestUrl(QStringLiteral("cdn.example")).toString(),
              QString::fromStdString(NetworkHelper::getRuntimeEndpoint(false))
                  .replace(QLatin1String(config::kPrimaryHost), QStringLiteral("cdn.example")))
        << "the URL the bootstrapper asks for";
}

// The wording depends on how many `--ca` authorities were given: none, one (named), or several
// (counted).
TEST(UntrustedIssuer, NamesTheIssuerAndWhatWasTrusted)
{
    const QString issuer = QStringLiteral("Staging CA");
    EXPECT_EQ(check_text::untrustedIssuer(issuer, {}).toStdString(),
              "certificate issued by \"Staging CA\", not an authority the system trusts");
    EXPECT_EQ(check_text::untrustedIssuer(issuer, {QStringLiteral("Other CA")}).toStdString(),
              "certificate issued by \"Staging CA\", not by the --ca authority \"Other CA\" nor "
              "one the system trusts");
    EXPECT_EQ(check_text::untrustedIssuer(issuer, {QStringLiteral("A"), QStringLiteral("B")})
                  .toStdString(),
              "certificate issued by \"Staging CA\", by none of the 2 --ca authorities nor one "
              "the system trusts");
}

// Hosts match ignoring letter case, and an explicit port 443 (even written "0443") equals no port.
// Any other port must match, and a trailing dot makes a different host.
TEST(SameHost, IgnoresLetterCaseAndAPort443SpelledOut)
{
    struct Case {
        const char* a;
        const char* b;
        bool same;
    };
    const Case cases[] = {
        {"cdn.example", "cdn.example", true},           {"cdn.example", "CDN.Example", true},
        {"cdn.example", "cdn.example:443", true},       {"cdn.example:0443", "CDN.EXAMPLE", true},
        {"cdn.example:8443", "cdn.example:8443", true}, {"cdn.example", "cdn.example:8443", false},
        {"cdn.example", "cdn2.example", false},         {"cdn.example", "cdn.example.", false},
    };
    for (const Case& c : cases) {
        // Each pair is checked in both orders, so the comparison must be symmetric.
        EXPECT_EQ(sameHost(QLatin1String(c.a), QLatin1String(c.b)), c.same) << c.a << " " << c.b;
        EXPECT_EQ(sameHost(QLatin1String(c.b), QLatin1String(c.a)), c.same) << c.b << " " << c.a;
        // `urlNamesHost` applies the same rule to the authority of an https URL.
        EXPECT_EQ(urlNamesHost(QUrl(QStringLiteral("https://%1/x").arg(QLatin1String(c.a))),
                               QLatin1String(c.b)),
                  c.same)
            << c.a << " " << c.b;
    }
    // An http URL never names a host, even when the authority is identical.
    EXPECT_FALSE(
        urlNamesHost(QUrl(QStringLiteral("http://cdn.example/x")), QStringLiteral("cdn.example")))
        << "only https names a content host";
}

// The table the build's own check is held to as well.
TEST(IsValidHost, TakesAHostNameWithAPortFrom1To65535)
{
    // `HOST_SYNTAX_CASES` is a path given by the build. Each line reads "valid <host>" or "invalid
    // <host>"; blank lines and lines starting with '#' are skipped.
    std::ifstream table(HOST_SYNTAX_CASES);
    ASSERT_TRUE(table) << HOST_SYNTAX_CASES;
    int cases = 0;
    for (std::string line; std::getline(table, line);) {
        if (line.empty() || line[0] == '#') {
            continue;
        }
        const auto space = line.find(' ');
        const std::string expected = line.substr(0, space);
        // A line holding only the verdict tests the empty host.
        const std::string host =
            space == std::string::npos ? std::string() : line.substr(space + 1);
        // Any other first word is a malformed table and stops the test, rather than counting as an
        // "invalid" case.
        ASSERT_TRUE(expected == "valid" || expected == "invalid") << line;
        EXPECT_EQ(isValidHost(QString::fromStdString(host)), expected == "valid") << host;
        ++cases;
    }
    // A floor on the number of cases, so an empty or misread table cannot pass without testing
    // anything.
    EXPECT_GE(cases, 10);
}

// Byte counts are files × 1,000,000. For example, 325 of 326 files gives 325000000 of 326000000
// bytes, which the summary shows as "325.0 of 326.0 MB".
HostReport report(const char* host, bool manifestOk, std::uint64_t ok, std::uint64_t total,
                  std::vector<CheckFailure> failures = {})
{
    HostReport r;
    r.host = QString::fromUtf8(host);
    r.manifestOk = manifestOk;
    r.filesOk = ok;
    r.filesTotal = total;
    r.bytesOk = ok * 1000000;
    r.bytesTotal = total * 1000000;
    r.failures = std::move(failures);
    return r;
}

// The cases below pin down the exit status. A failure on any host fails the check, and so does a
// host without a usable manifest. A missing `bin/java` fails both hosts. Skew fails unless
// allowed, an unreachable URL host fails even with skew allowed, and an empty list of reports
// fails too.
TEST(CheckExitStatus, IsZeroOnlyWhenEveryHostServesEverythingOfOneRelease)
{
    const CheckFailure missing{QStringLiteral("lib/a"), check_text::status(404), {}};
    const CheckFailure noJava{
        QStringLiteral("launcher/launcher_runtime.json"), check_text::javaNotListed(), {}};
    // Every file passes here; only the skew entry can fail this host.
    HostReport skewed = report("f", true, 3, 3);
    skewed.skew = {{QStringLiteral("lib/a"), check_text::skewChanged(QStringLiteral("p")), {}}};
    HostReport unreachable = report("f", true, 1, 3);
    // One unreachable URL host accounting for 2 files, with its reason.
    unreachable.unreachable = {{QStringLiteral("https://nowhere"), 2, QStringLiteral("x")}};
    struct Case {
        std::vector<HostReport> reports;
        bool allowSkew;
        int status;
    };
    const Case cases[] = {
        {{report("p", true, 3, 3), report("f", true, 3, 3)}, false, kExitOk},
        {{report("p", true, 3, 3), report("f", true, 2, 3, {missing})}, false, kExitCheckFailed},
        {{report("p", false, 0, 0, {missing}), report("f", true, 3, 3)}, false, kExitCheckFailed},
        {{report("p", true, 3, 3, {noJava}), report("f", true, 3, 3, {noJava})},
         false,
         kExitCheckFailed},
        {{report("p", true, 3, 3), skewed}, false, kExitCheckFailed},
        {{report("p", true, 3, 3), skewed}, true, kExitOk},
        {{report("p", true, 3, 3), unreachable}, true, kExitCheckFailed},
        {{}, false, kExitCheckFailed},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(checkExitStatus(cases[i].reports, cases[i].allowSkew), cases[i].status)
            << "case " << i;
    }
}

// Each column is padded to its widest entry plus two spaces. HOST is 17 characters + 2 = 19 for
// "cdn2.example:8443", PATH is 30 + 2 = 32, and REASON is 31 + 2 = 33 for the unreachable text.
TEST(FailureTable, AlignsTheColumnsOfEveryHostsFailures)
{
    HostReport fallback =
        report("cdn2.example:8443", false, 0, 0,
               {{QStringLiteral("launcher/launcher_runtime.json"),
                 check_text::unreachable(QStringLiteral("Connection refused")),
                 QStringLiteral("https://cdn2.example:8443/launcher/launcher_runtime.json")}});
    // Skew rows follow a host's failures in the same columns; a skew entry with an empty URL
    // prints "-".
    fallback.skew = {{QStringLiteral("lib/a"), QStringLiteral("another release"),
                      QStringLiteral("https://cdn2.example:8443/o/a")},
                     {QStringLiteral("lib/b"), QStringLiteral("not here"), QString()}};
    const std::vector<HostReport> reports = {
        report("cdn.example", true, 1, 3,
               {{QStringLiteral("lib/modules"), check_text::wrongDigest(),
                 QStringLiteral("https://cdn.example/o/m")},
                {QStringLiteral("bin/java"), check_text::status(404),
                 QStringLiteral("https://cdn.example/o/j")}}),
        fallback,
    };
    EXPECT_EQ(failureTable(reports, false).toStdString(),
              "HOST               PATH                            REASON                        "
              "   URL\n"
              "cdn.example        lib/modules                     wrong digest                  "
              "   https://cdn.example/o/m\n"
              "cdn.example        bin/java                        status 404                    "
              "   https://cdn.example/o/j\n"
              "cdn2.example:8443  launcher/launcher_runtime.json  unreachable: Connection refused"
              "  https://cdn2.example:8443/launcher/launcher_runtime.json\n"
              "cdn2.example:8443  lib/a                           another release               "
              "   https://cdn2.example:8443/o/a\n"
              "cdn2.example:8443  lib/b                           not here                      "
              "   -\n");
    // With skew allowed, the skew rows leave the table.
    EXPECT_EQ(failureTable(reports, true).count(QStringLiteral("another release")), 0)
        << "--allow-skew";
    // With no failures and no skew, the result is empty, without even the header line.
    EXPECT_EQ(failureTable({report("a", true, 1, 1)}, false), QString());
}

// MB here means 1,000,000 bytes, shown with one decimal place.
TEST(SummaryLine, CountsFilesAndBytesAndNamesAnotherRelease)
{
    EXPECT_EQ(summaryLine(report("cdn.example", true, 325, 326)).toStdString(),
              "cdn.example: 325/326 files ok, 325.0 of 326.0 MB");
    // Without a usable manifest, the summary gives no counts at all.
    EXPECT_EQ(summaryLine(report("cdn.example", false, 0, 0)).toStdString(),
              "cdn.example: no usable manifest");
    HostReport fallback = report("cdn2.example", true, 3, 3);
    fallback.skewAgainst = QStringLiteral("cdn.example");
    // `skewAgainst` set with no skew entries reads as the same release; two entries below give "2
    // files differ".
    EXPECT_EQ(summaryLine(fallback).toStdString(),
              "cdn2.example: 3/3 files ok, 3.0 of 3.0 MB; the same release as cdn.example");
    fallback.skew = {{QStringLiteral("lib/a"), QString(), QString()},
                     {QStringLiteral("lib/b"), QString(), QString()}};
    EXPECT_EQ(summaryLine(fallback).toStdString(),
              "cdn2.example: 3/3 files ok, 3.0 of 3.0 MB; another release than cdn.example (2 "
              "files differ)");
}

// `checkJson` takes the reports, the primary host and whether skew is allowed. Its "status" field
// is the exit status, and each host gets a role by comparison with the primary.
TEST(CheckJson, HoldsWhatTheTableAndSummariesSayAndMore)
{
    HostReport primary = report("cdn.example", true, 1, 2,
                                {{QStringLiteral("lib/a"), check_text::status(404),
                                  QStringLiteral("https://cdn.example/o/a")}});
    primary.unreachable = {{QStringLiteral("https://elsewhere"), 3, QStringLiteral("gone")}};
    primary.warnings = QStringList{QStringLiteral("a warning")};
    HostReport fallback = report("cdn2.example", true, 2, 2);
    fallback.skewAgainst = QStringLiteral("cdn.example");
    fallback.skew = {{QStringLiteral("lib/b"), QStringLiteral("another release"), QString()}};
    fallback.notes = QStringList{QStringLiteral("a note")};
    HostReport silent =
        report("cdn3.example", false, 0, 0,
               {{QStringLiteral("launcher/launcher_runtime.json"), check_text::status(503),
                 QStringLiteral("https://cdn3.example/m")}});

    const QJsonObject document =
        QJsonDocument::fromJson(
            checkJson({primary, fallback, silent}, QStringLiteral("cdn.example"), true))
            .object();
    // The primary's 404 and unreachable URL host make the whole document's status a failure.
    EXPECT_EQ(document.value(QStringLiteral("status")).toInt(), kExitCheckFailed);
    const QJsonArray hosts = document.value(QStringLiteral("hosts")).toArray();
    ASSERT_EQ(hosts.size(), 3);
    const QJsonObject first = hosts[0].toObject();
    // The whole first host is compared as compact JSON. A host with no `skewAgainst` has "skew"
    // null, and a host with no notes has an empty array.
    EXPECT_EQ(
        QJsonDocument(first).toJson(QJsonDocument::Compact).toStdString(),
        QJsonDocument(QJsonObject{
                          {QStringLiteral("host"), QStringLiteral("cdn.example")},
                          {QStringLiteral("role"), QStringLiteral("primary")},
                          {QStringLiteral("ok"), false},
                          {QStringLiteral("manifest"),
                           QJsonObject{{QStringLiteral("url"),
                                        manifestUrl(QStringLiteral("cdn.example")).toString()},
                                       {QStringLiteral("usable"), true},
                                       {QStringLiteral("ok"), true}}},
                          {QStringLiteral("files_total"), 2},
                          {QStringLiteral("files_ok"), 1},
                          {QStringLiteral("bytes_total"), 2000000},
                          {QStringLiteral("bytes_ok"), 1000000},
                          {QStringLiteral("failures"),
                           QJsonArray{QJsonObject{
                               {QStringLiteral("path"), QStringLiteral("lib/a")},
                               {QStringLiteral("url"), QStringLiteral("https://cdn.example/o/a")},
                               {QStringLiteral("reason"), QStringLiteral("status 404")}}}},
                          {QStringLiteral("unreachable"),
                           QJsonArray{QJsonObject{
                               {QStringLiteral("url_host"), QStringLiteral("https://elsewhere")},
                               {QStringLiteral("files"), 3},
                               {QStringLiteral("reason"), QStringLiteral("gone")}}}},
                          {QStringLiteral("skew"), QJsonValue::Null},
                          {QStringLiteral("warnings"), QJsonArray{QStringLiteral("a warning")}},
                          {QStringLiteral("notes"), QJsonArray{}},
                      })
            .toJson(QJsonDocument::Compact)
            .toStdString());

    // A fallback with another release, allowed: it passes, and says so.
    const QJsonObject second = hosts[1].toObject();
    // `cdn2.example` differs from the primary named in the call, so its role is "fallback".
    EXPECT_EQ(second.value(QStringLiteral("role")).toString(), QStringLiteral("fallback"));
    // The host is ok because its only problem is skew, and skew is allowed in this call.
    EXPECT_TRUE(second.value(QStringLiteral("ok")).toBool());
    const QJsonObject skew = second.value(QStringLiteral("skew")).toObject();
    EXPECT_EQ(skew.value(QStringLiteral("against")).toString(), QStringLiteral("cdn.example"));
    EXPECT_TRUE(skew.value(QStringLiteral("allowed")).toBool());
    const QJsonObject skewed = skew.value(QStringLiteral("files")).toArray().at(0).toObject();
    EXPECT_EQ(skewed.value(QStringLiteral("path")).toString(), QStringLiteral("lib/b"));
    // An empty URL on a skew entry becomes JSON null, not an empty string.
    EXPECT_TRUE(skewed.value(QStringLiteral("url")).isNull());
    EXPECT_EQ(second.value(QStringLiteral("notes")).toArray(),
              QJsonArray{QStringLiteral("a note")});

    // No usable manifest: its verdict and why.
    const QJsonObject third = hosts[2].toObject();
    const QJsonObject manifest = third.value(QStringLiteral("manifest")).toObject();
    // Without a usable manifest, both "usable" and "ok" are false, and the manifest failure is
    // kept in "failures".
    EXPECT_FALSE(manifest.value(QStringLiteral("usable")).toBool());
    EXPECT_FALSE(manifest.value(QStringLiteral("ok")).toBool());
    EXPECT_EQ(third.value(QStringLiteral("failures")).toArray().size(), 1);

    // The allowed-skew fallback alone passes. The default of -1 keeps a missing field from reading
    // as 0, which matches `kExitOk` in the network tests.
    EXPECT_EQ(QJsonDocument::fromJson(checkJson({fallback}, QStringLiteral("cdn.example"), true))
                  .object()
                  .value(QStringLiteral("status"))
                  .toInt(-1),
              kExitOk);
}

}  // namespace
