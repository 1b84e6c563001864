/*
 * Checks performRequestWithFallback, which sends a GET through the given QNetworkAccessManager
 * within a timeout. It returns the reply, or null when the time runs out, and writes each event as
 * a log line tagged with a request id. An HttpTestServer supplies scripted answers and records
 * what reached it. StreamCapture catches standard output and error during the call, and logLines
 * splits them for regex checks. Cases cover success, a missing length, redirects, HTTP and
 * connection errors, time-outs, non-https URLs, body limits and id numbering.
 */
#include "bootstrapper/request.h"

#include "build_config.h"
#include "http_test_server.h"
#include "log_lines.h"
#include "stream_capture.h"

#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <memory>
#include <regex>
#include <string>
#include <utility>
#include <vector>

namespace {

// Escapes regex special characters so URLs, with their dots, are matched literally.
std::string regexEscaped(const std::string& text)
{
    static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
    return std::regex_replace(text, special, R"(\$&)");
}

std::string replaceAll(std::string text, const std::string& from, const std::string& to)
{
    // Each search resumes after the inserted text, so a replacement that contains from is not
    // replaced again and the loop ends.
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// The lines of one stream, each matched against a pattern in which "{url}"
// stands for the request URL and "{base}" for the server's root.
void expectLines(const std::vector<LogLine>& lines, const std::vector<std::string>& patterns,
                 const std::string& url, const std::string& base)
{
    // Checked first so every line has a pattern; a mismatch stops this helper only.
    ASSERT_EQ(lines.size(), patterns.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // Only the substituted URL and base are escaped; the rest of each pattern stays a regex.
        const std::string pattern = replaceAll(replaceAll(patterns[i], "{url}", regexEscaped(url)),
                                               "{base}", regexEscaped(base));
        EXPECT_TRUE(std::regex_match(lines[i].rest, std::regex(pattern)))
            << "line: " << lines[i].rest << "\npattern: " << pattern;
    }
}

// standardOutput lists the lines after the START line that every request logs; body is the reply's
// expected content.
struct ExchangeCase {
    const char* name;
    HttpTestServer::Response response;
    int timeoutMs;
    std::vector<std::string> standardOutput;
    std::vector<std::string> standardError;
    QByteArray body;  // what the returned reply holds
    // Set only where the request should give up, leaving the reply null.
    bool timesOut = false;
};

void PrintTo(const ExchangeCase& row, std::ostream* out)
{
    *out << row.name;
}

HttpTestServer::Response answer(int status, QByteArray reason, QByteArray body)
{
    HttpTestServer::Response response;
    response.status = status;
    response.reason = std::move(reason);
    response.body = std::move(body);
    return response;
}

// Sent in chunks, so there is no Content-Length and the log shows -1.
HttpTestServer::Response chunked()
{
    HttpTestServer::Response response = answer(200, "OK", "chunky");
    response.chunked = true;
    return response;
}

// A relative Location; the log shows it resolved against the server's root.
HttpTestServer::Response redirect()
{
    HttpTestServer::Response response = answer(301, "Moved Permanently", "moved");
    response.headers.emplace_back("Location", "/moved/here.json");
    return response;
}

// The server never answers, so only the timeout ends the wait.
HttpTestServer::Response stall()
{
    HttpTestServer::Response response;
    response.stall = true;
    return response;
}

class RequestExchange : public ::testing::TestWithParam<ExchangeCase> {
protected:
    HttpTestServer server;
    QNetworkAccessManager manager;
};

TEST_P(RequestExchange, ReturnsTheReplyAndLogsEachEvent)
{
    const ExchangeCase& exchange = GetParam();
    server.route("/launcher/m.json", exchange.response);
    const QUrl url = server.url("/launcher/m.json");

    QNetworkReply* reply = nullptr;
    // Captures only while the request runs.
    StreamCapture capture;
    reply = performRequestWithFallback(manager, url.toString(), exchange.timeoutMs);
    const std::string out = capture.standardOutput();
    const std::string err = capture.standardError();

    const std::string urlText = url.toString().toStdString();
    // The server's root, which prefixes a resolved redirect.
    const std::string base = server.url("").toString().toStdString();
    const std::vector<LogLine> outLines = logLines(out);
    const std::vector<LogLine> errLines = logLines(err);
    // Every request opens with this line, with the token shown as <hidden>.
    std::vector<std::string> outPatterns = {
        "START GET {url} \\| timeout=" + std::to_string(exchange.timeoutMs) +
        "ms \\| headers: UA=<hidden>"};
    outPatterns.insert(outPatterns.end(), exchange.standardOutput.begin(),
                       exchange.standardOutput.end());
    expectLines(outLines, outPatterns, urlText, base);
    expectLines(errLines, exchange.standardError, urlText, base);

    // One request, one id on all of its lines.
    for (const LogLine& line : errLines) {
        // Compared with the first output line's id; error lines, if any, must carry the same one.
        EXPECT_EQ(line.id, outLines.at(0).id);
    }
    for (const LogLine& line : outLines) {
        EXPECT_EQ(line.id, outLines.at(0).id);
    }

    const std::vector<HttpTestServer::Request> requests = server.requests();
    // A 301 still leaves one request, since the redirect is logged but not followed.
    ASSERT_EQ(requests.size(), 1U) << "a redirect must not be followed";
    EXPECT_EQ(requests[0].userAgent, QByteArray(config::kClientToken));
    // The client token must not appear in either stream.
    EXPECT_EQ(out.find(config::kClientToken), std::string::npos);
    EXPECT_EQ(err.find(config::kClientToken), std::string::npos);

    if (exchange.timesOut) {
        EXPECT_EQ(reply, nullptr);
        std::smatch elapsed;
        // The elapsed time is read from the TIMEOUT line; for 300 ms it must be at least 300 * 9 /
        // 10 = 270.
        ASSERT_TRUE(
            std::regex_search(errLines.at(0).rest, elapsed, std::regex(R"(after (\d+)ms)")));
        // A coarse timer may fire up to 5 % early.
        EXPECT_GE(std::stoll(elapsed[1]), exchange.timeoutMs * 9 / 10);
        return;
    }
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(reply->readAll(), exchange.body);
    // The caller owns the reply; deleteLater frees it once control returns to an event loop.
    reply->deleteLater();
}

// HttpError still returns the reply with its body and logs only to standard error; TimeOut gives a
// stalled server 300 ms.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, RequestExchange,
    ::testing::Values(
        ExchangeCase{"Ok",
                     answer(200, "OK", "hello"),
                     5000,
                     {R"(DONE \| status=200 OK \| tls=yes \| content-length=5 \| elapsed=\d+ms)"},
                     {},
                     "hello"},
        ExchangeCase{"WithoutContentLength",
                     chunked(),
                     5000,
                     {R"(DONE \| status=200 OK \| tls=yes \| content-length=-1 \| elapsed=\d+ms)"},
                     {},
                     "chunky"},
        ExchangeCase{
            "RedirectIsLoggedResolvedAndNotFollowed",
            redirect(),
            5000,
            {R"(DONE \| status=301 Moved Permanently \| tls=yes \| content-length=5 \| elapsed=\d+ms)",
             R"(REDIRECT to {base}/moved/here\.json)"},
            {},
            "moved"},
        ExchangeCase{
            "HttpError",
            answer(404, "Not Found", "gone"),
            5000,
            {},
            {R"(ERROR \| status=404 Not Found \| code=203 \| msg=Error transferring {url} - server replied: Not Found \| elapsed=\d+ms)"},
            "gone"},
        ExchangeCase{
            "TimeOut", stall(), 300, {}, {R"(TIMEOUT after \d+ms \| url={url})"}, {}, true}),
    [](const ::testing::TestParamInfo<ExchangeCase>& row) { return std::string(row.param.name); });

// Nothing listens at this URL, so there is no HTTP status: the log shows -1 followed by an empty
// reason, hence the two spaces.
TEST(Request, RefusedConnectionHasNoStatus)
{
    QNetworkAccessManager manager;
    const QUrl url = HttpTestServer::refusingUrl("/m.json");

    StreamCapture capture;
    QNetworkReply* reply = performRequestWithFallback(manager, url.toString(), 5000);
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(reply->error(), QNetworkReply::ConnectionRefusedError);
    reply->deleteLater();
    const std::vector<LogLine> errLines = logLines(capture.standardError());
    ASSERT_EQ(errLines.size(), 1U);
    EXPECT_TRUE(std::regex_match(
        errLines[0].rest,
        std::regex(R"(ERROR \| status=-1  \| code=1 \| msg=Connection refused \| elapsed=\d+ms)")))
        << errLines[0].rest;
}

// Qt reads file: and data: URLs itself, a named pipe blocking its open:
// nothing but https reaches the manager.
TEST(Request, RefusesAnythingButHttpsWithoutAsking)
{
    QTemporaryDir folder;
    const QString pipe = folder.filePath(QStringLiteral("pipe"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    HttpTestServer server;
    server.route("/m.json", answer(200, "OK", "{}"));
    // The test server's own URL with http in place of https, so a live server stands behind a
    // scheme that must still be refused.
    QString plain = server.url("/m.json").toString();
    plain.replace(QStringLiteral("https:"), QStringLiteral("http:"));

    QNetworkAccessManager manager;
    // Each URL must fail as ProtocolUnknownError with an empty body and one error line; the
    // server's empty request list at the end shows none reached it.
    for (const QString& url : {QUrl::fromLocalFile(pipe).toString(), QStringLiteral("data:,{}"),
                               QStringLiteral("file:///etc/hostname"), plain}) {
        StreamCapture capture;
        QNetworkReply* reply = performRequestWithFallback(manager, url, 5000);
        // ASSERT_NE inside the loop ends the whole test at the first null reply.
        ASSERT_NE(reply, nullptr) << url.toStdString();
        EXPECT_EQ(reply->error(), QNetworkReply::ProtocolUnknownError) << url.toStdString();
        EXPECT_EQ(reply->readAll(), QByteArray());
        reply->deleteLater();
        const std::vector<LogLine> errLines = logLines(capture.standardError());
        ASSERT_EQ(errLines.size(), 1U) << url.toStdString();
        EXPECT_TRUE(std::regex_match(errLines[0].rest,
                                     std::regex(R"(ERROR \| status=-1  \| code=301 \| .*)")))
            << errLines[0].rest;
    }
    EXPECT_TRUE(server.requests().empty());
}

// The body is counted as it arrives, decoded: a small compressed body must
// not become more than the limit in memory.
TEST(Request, CutsOffABodyPastItsLimit)
{
    HttpTestServer server;
    // /plain is 1000 bytes against a limit of 999. /bomb is 32 MiB of zeros sent as a short
    // deflate stream against a 1 MiB limit. /small is exactly 100 bytes against a limit of 100.
    server.route("/plain", answer(200, "OK", QByteArray(1000, 'x')));
    HttpTestServer::Response bomb =
        answer(200, "OK", qCompress(QByteArray(32 << 20, '\0'), 9).mid(4));  // zlib stream
    bomb.headers.emplace_back("Content-Encoding", "deflate");
    server.route("/bomb", bomb);
    server.route("/small", answer(200, "OK", QByteArray(100, 'x')));

    QNetworkAccessManager manager;
    StreamCapture capture;
    for (const auto& [path, limit] : {std::pair<QByteArray, qint64>{"/plain", 999},
                                      std::pair<QByteArray, qint64>{"/bomb", 1 << 20}}) {
        QNetworkReply* reply =
            performRequestWithFallback(manager, server.url(path).toString(), 5000, limit);
        ASSERT_NE(reply, nullptr);
        EXPECT_EQ(reply->error(), QNetworkReply::OperationCanceledError) << path.constData();
        // Both the cancellation and cutOffAsTooLarge must report the cut-off.
        EXPECT_TRUE(cutOffAsTooLarge(*reply)) << path.constData();
        reply->deleteLater();
    }
    QNetworkReply* reply =
        performRequestWithFallback(manager, server.url("/small").toString(), 5000, 100);
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(reply->error(), QNetworkReply::NoError) << "the limit itself is allowed";
    EXPECT_FALSE(cutOffAsTooLarge(*reply));
    EXPECT_EQ(reply->readAll().size(), 100);
    reply->deleteLater();
}

TEST(Request, EachRequestTakesTheNextId)
{
    HttpTestServer server;
    server.route("/a", answer(200, "OK", "a"));
    QNetworkAccessManager manager;

    StreamCapture capture;
    for (int i = 0; i < 3; ++i) {
        // The reply is never read, only queued for deletion.
        performRequestWithFallback(manager, server.url("/a").toString(), 5000)->deleteLater();
    }
    const std::vector<LogLine> lines = logLines(capture.standardOutput());
    ASSERT_EQ(lines.size(), 6U);
    // Ids are parsed as numbers because they must be consecutive.
    const unsigned long long first = std::stoull(lines[0].id);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(std::stoull(lines[i].id), first + i / 2);
    }
}

}  // namespace
