// The check's network half against a plain-HTTP server on loopback: the
// scheme is the only thing the tests change.
#include "build_config.h"
#include "http_test_server.h"
#include "publish/host_check.h"
#include "publish/manifest_writer.h"
#include "qstring_printer.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace publish;

namespace {

const QString kManifestEntry = QStringLiteral("launcher/launcher_runtime.json");

QString host(const HttpTestServer& server)
{
    return server.url("/").authority();
}

CheckSettings testSettings()
{
    CheckSettings settings;
    settings.scheme = QStringLiteral("http");
    settings.idleTimeoutMs = 300;
    return settings;
}

// One file of the runtime: what the manifest lists and what the host does.
struct Row {
    QString path;
    QByteArray listed;                               // the content the manifest describes
    std::optional<HttpTestServer::Response> served;  // none: 404
    QString reason;                                  // empty: the file is fine
    bool refusing = false;                           // listed at a URL where nothing listens
};

QJsonObject platformOf(const std::vector<Row>& rows, const HttpTestServer& server)
{
    QJsonObject platform;
    for (const Row& row : rows) {
        const QUrl url = row.refusing ? HttpTestServer::refusingUrl("/rt/" + row.path.toUtf8())
                                      : server.url("/rt/" + row.path.toUtf8());
        platform.insert(
            row.path,
            QJsonArray{QString::fromLatin1(
                           QCryptographicHash::hash(row.listed, QCryptographicHash::Md5).toHex()),
                       row.listed.size(), url.toString()});
    }
    return platform;
}

void serve(HttpTestServer& server, const std::vector<Row>& rows, const QByteArray& manifest)
{
    server.route(kManifestPath, serving(manifest));
    for (const Row& row : rows) {
        if (row.served) {
            server.route("/rt/" + row.path.toUtf8(), *row.served);
        }
    }
}

std::map<QString, QString> failuresOf(const HostReport& report)
{
    std::map<QString, QString> failures;
    for (const CheckFailure& failure : report.failures) {
        failures[failure.path] = failure.reason;
    }
    return failures;
}

class HostCheck : public ::testing::Test {
public:
    // Asks server, whose manifest names the host of named.
    HostReport check(const HttpTestServer& server, const HttpTestServer& named,
                     const CheckSettings& settings = testSettings())
    {
        return checkHost(manager, host(server), host(named), settings, nullptr);
    }

    QNetworkAccessManager manager;
    HttpTestServer primary;
    HttpTestServer fallback;
};

std::vector<Row> rows()
{
    HttpTestServer::Response redirect = serving("moved", 302, "Found");
    redirect.headers = {{"Location", "https://elsewhere.example/x"}};
    HttpTestServer::Response chunked = serving("chunked body");
    chunked.chunked = true;
    HttpTestServer::Response stalled;
    stalled.stall = true;
    return {
        {QStringLiteral("bin/java"), "#!/bin/sh\n", serving("#!/bin/sh\n"), {}},
        {QStringLiteral("intact"), "content", serving("content"), {}},
        {QStringLiteral("chunked"), "chunked body", chunked, {}},
        {QStringLiteral("empty"), "", serving(""), {}},
        {QStringLiteral("missing"), "x", std::nullopt, check_text::status(404)},
        {QStringLiteral("redirected"), "x", redirect,
         check_text::redirect(QStringLiteral("https://elsewhere.example/x"))},
        {QStringLiteral("damaged"), "content", serving("CONTENT"), check_text::wrongDigest()},
        {QStringLiteral("short"), "content", serving("cont"), check_text::wrongSize(7, 4, false)},
        {QStringLiteral("long"), "content", serving(QByteArray(300000, 'x')),
         check_text::wrongSize(7, 0, true)},
        {QStringLiteral("stalled"), "content", stalled, check_text::idle(1)},
        {QStringLiteral("refused"), "content", std::nullopt,
         check_text::unreachable(QStringLiteral("Connection refused")), true},
    };
}

TEST_F(HostCheck, ReportsEachFileThatWouldFailAClient)
{
    const std::vector<Row> table = rows();
    QJsonObject document;
    document.insert(QLatin1String(kPlatformKey), platformOf(table, primary));
    serve(primary, table,
          manifestText(QJsonObject(), document.value(QLatin1String(kPlatformKey)).toObject()));

    const HostReport report = check(primary, primary);
    std::map<QString, QString> expected;
    std::uint64_t okFiles = 0;
    std::uint64_t okBytes = 0;
    std::uint64_t totalBytes = 0;
    for (const Row& row : table) {
        totalBytes += static_cast<std::uint64_t>(row.listed.size());
        if (row.reason.isEmpty()) {
            ++okFiles;
            okBytes += static_cast<std::uint64_t>(row.listed.size());
        } else {
            expected[row.path] = row.reason;
        }
    }
    EXPECT_EQ(failuresOf(report), expected);
    EXPECT_TRUE(report.manifestOk);
    EXPECT_EQ(report.filesOk, okFiles);
    EXPECT_EQ(report.filesTotal, table.size());
    EXPECT_EQ(report.bytesOk, okBytes);
    EXPECT_EQ(report.bytesTotal, totalBytes);

    // Every request was the bootstrapper's own (the token is compared, never shown).
    const std::vector<HttpTestServer::Request> requests = primary.requests();
    EXPECT_EQ(requests.size(), table.size());  // the refused one never arrived
    for (const HttpTestServer::Request& request : requests) {
        EXPECT_TRUE(request.userAgent == QByteArray(config::kClientToken))
            << request.path.toStdString();
    }
}

TEST_F(HostCheck, TheFallbackServesTheManifestRewrittenForItself)
{
    // The manifest as published names the primary host only.
    const std::vector<Row> table = {
        {QStringLiteral("bin/java"), "java", serving("java"), {}},
        {QStringLiteral("lib/a"), "aaa", serving("aaa"), {}},
    };
    const QByteArray manifest = manifestText(QJsonObject(), platformOf(table, primary));
    serve(primary, table, manifest);
    serve(fallback, table, manifest);

    const HostReport report = check(fallback, primary);
    EXPECT_TRUE(report.failures.empty());
    EXPECT_EQ(report.filesOk, 2u);
    EXPECT_TRUE(primary.requests().empty()) << "the fallback's files come from the fallback";
    EXPECT_EQ(fallback.requests().size(), 3u);

    // A fallback that lacks a file fails on its own account.
    fallback.route("/rt/lib/a", serving("gone", 410, "Gone"));
    EXPECT_EQ(failuresOf(check(fallback, primary)),
              (std::map<QString, QString>{{QStringLiteral("lib/a"), check_text::status(410)}}));
    EXPECT_TRUE(check(primary, primary).failures.empty());
}

struct ManifestRow {
    const char* name;
    HttpTestServer::Response response;
    QString reason;
};

TEST_F(HostCheck, AManifestTheBootstrapperCouldNotUseEndsTheHostsCheck)
{
    HttpTestServer::Response redirect = serving("", 301, "Moved Permanently");
    redirect.headers = {{"Location", "/elsewhere.json"}};
    const QByteArray noJava =
        manifestText(QJsonObject(), platformOf({{QStringLiteral("lib/a"), "a", {}, {}}}, primary));
    const ManifestRow cases[] = {
        {"missing", serving("", 404, "Not Found"), check_text::status(404)},
        {"redirected", redirect, check_text::redirect(primary.url("/elsewhere.json").toString())},
        {"another platform only", serving(R"({"linux-x64": {}})"),
         check_text::unusableManifest(QStringLiteral("No JDK data for osx-x64"))},
        {"unsafe path",
         serving(R"({"osx-x64": {"../x": ["00112233445566778899aabbccddeeff", 1, "u"]}})"),
         check_text::unusableManifest(QStringLiteral("Invalid path in manifest: ../x"))},
        {"no bin/java", serving(noJava), check_text::javaNotListed()},
    };
    primary.route("/rt/lib/a", serving("a"));
    for (const ManifestRow& row : cases) {
        SCOPED_TRACE(row.name);
        primary.route(kManifestPath, row.response);
        const HostReport report = check(primary, primary);
        EXPECT_EQ(failuresOf(report), (std::map<QString, QString>{{kManifestEntry, row.reason}}));
    }

    CheckSettings small = testSettings();
    small.manifestLimit = 100;
    primary.route(kManifestPath, serving(QByteArray(101, ' ')));
    EXPECT_EQ(failuresOf(check(primary, primary, small)),
              (std::map<QString, QString>{{kManifestEntry, check_text::manifestTooLarge(100)}}));

    EXPECT_EQ(
        failuresOf(checkHost(manager, HttpTestServer::refusingUrl("/").authority(), host(primary),
                             testSettings(), nullptr)),
        (std::map<QString, QString>{
            {kManifestEntry, check_text::unreachable(QStringLiteral("Connection refused"))}}));
}

TEST_F(HostCheck, AsksFourFilesAtATime)
{
    // Eight files that never answer: two rounds of four, each waiting out
    // the idle limit.
    HttpTestServer::Response stalled;
    stalled.stall = true;
    std::vector<Row> table = {{QStringLiteral("bin/java"), "j", stalled, {}}};
    for (int i = 0; i < 7; ++i) {
        table.push_back({QStringLiteral("f%1").arg(i), "x", stalled, {}});
    }
    serve(primary, table, manifestText(QJsonObject(), platformOf(table, primary)));

    QElapsedTimer clock;
    clock.start();
    const HostReport report = check(primary, primary);
    EXPECT_EQ(report.failures.size(), table.size());
    EXPECT_GE(clock.elapsed(), 2 * testSettings().idleTimeoutMs - 50);
}

// Sends one body a piece at a time, on the test's own thread (the check's
// event loop drives it): slow, but never silent for long.
class TrickleServer {
public:
    TrickleServer(QByteArray body, int pieces, int intervalMs)
    {
        server.listen(QHostAddress::LocalHost);
        QObject::connect(&server, &QTcpServer::newConnection, &server, [=] {
            QTcpSocket* socket = server.nextPendingConnection();
            auto sent = std::make_shared<int>(0);
            auto* timer = new QTimer(socket);
            socket->write("HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: " +
                          QByteArray::number(body.size()) + "\r\n\r\n");
            const auto piece = static_cast<int>((body.size() + pieces - 1) / pieces);
            QObject::connect(timer, &QTimer::timeout, socket, [=] {
                socket->write(body.mid(*sent, piece));
                *sent += piece;
                if (*sent >= body.size()) {
                    timer->stop();
                    socket->disconnectFromHost();
                }
            });
            timer->start(intervalMs);
        });
    }

    QUrl url() const
    {
        return QUrl(QStringLiteral("http://127.0.0.1:%1/slow").arg(server.serverPort()));
    }

private:
    QTcpServer server;
};

TEST_F(HostCheck, TheIdleLimitIsOnSilenceNotOnTheLengthOfATransfer)
{
    // Eight pieces 100 ms apart: longer than the 300 ms limit in all.
    const QByteArray body(8000, 's');
    TrickleServer slow(body, 8, 100);
    std::vector<Row> table = {{QStringLiteral("bin/java"), "j", serving("j"), {}}};
    QJsonObject platform = platformOf(table, primary);
    platform.insert(QStringLiteral("slow"),
                    QJsonArray{QString::fromLatin1(
                                   QCryptographicHash::hash(body, QCryptographicHash::Md5).toHex()),
                               body.size(), slow.url().toString()});
    serve(primary, table, manifestText(QJsonObject(), platform));

    QElapsedTimer clock;
    clock.start();
    const HostReport report = check(primary, primary);
    EXPECT_TRUE(report.failures.empty()) << report.failures.front().reason.toStdString();
    EXPECT_EQ(report.filesOk, 2u);
    EXPECT_GE(clock.elapsed(), testSettings().idleTimeoutMs) << "the transfer was slow after all";
}

}  // namespace
