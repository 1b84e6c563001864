// The check's network half against HTTPS servers on loopback: where a case
// would wait them out, the transfer limits are all the tests change.
#include "build_config.h"
#include "http_test_server.h"
#include "publish/hosts/check_run.h"
#include "publish/manifests/manifest_reader.h"
#include "publish/manifests/manifest_writer.h"
#include "publish/store/objects.h"
#include "qt_printers.h"
#include "tls_test_server.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonObject>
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

QString host(const QUrl& url)
{
    return url.authority();
}

QString host(const HttpTestServer& server)
{
    return host(server.url("/"));
}

// Short enough that no case waits long, long enough that a TLS handshake
// on a loaded machine under a sanitizer never looks like silence.
CheckSettings testSettings()
{
    CheckSettings settings;
    settings.limits.manifestMs = 1000;
    settings.limits.fileIdleMs = 1000;
    settings.limits.lowSpeedWindowMs = 1000;
    return settings;
}

QString md5Hex(const QByteArray& content)
{
    return QString::fromLatin1(QCryptographicHash::hash(content, QCryptographicHash::Md5).toHex());
}

// Sends one body a piece at a time, for any path, on the test's own thread
// (the check's event loop drives it): slow, but never silent for long.
class TrickleServer {
public:
    TrickleServer(QByteArray body, int pieces, int intervalMs)
    {
        server.listen(QHostAddress::LocalHost);
        QObject::connect(&server, &QTcpServer::newConnection, &server, [=] {
            QTcpSocket* socket = server.nextPendingConnection();
            if (socket == nullptr) {
                return;  // its handshake is still on the way
            }
            auto sent = std::make_shared<int>(0);
            auto* timer = new QTimer(socket);
            socket->write(
                "HTTP/1.1 200 OK\r\nConnection: close\r\nCache-Control: no-cache\r\n"
                "Content-Length: " +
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

    QUrl url(const QString& path = QStringLiteral("/slow")) const
    {
        return QUrl(server.urlOf(path));
    }

private:
    TlsTestServer server;
};

// One file of the runtime: what the manifest lists and what the host does.
struct Row {
    QString path;
    QByteArray listed;                               // the content the manifest describes
    std::optional<HttpTestServer::Response> served;  // none: 404
    QString reason;                                  // empty: the file is fine
    std::optional<QUrl> elsewhere = std::nullopt;    // listed at this URL instead
};

QJsonObject platformOf(const std::vector<Row>& rows, const HttpTestServer& server)
{
    QJsonObject platform;
    for (const Row& row : rows) {
        const QUrl url = row.elsewhere.value_or(server.url("/rt/" + row.path.toUtf8()));
        platform.insert(row.path,
                        QJsonArray{md5Hex(row.listed), row.listed.size(), url.toString()});
    }
    return platform;
}

void serve(HttpTestServer& server, const std::vector<Row>& rows, const QByteArray& manifest)
{
    server.route(config::kManifestPath, serving(manifest));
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

// Qt's own messages while a check runs: a misuse of its network classes
// shows here ("must only be called once") long before it shows elsewhere.
std::vector<std::string>& qtMessages()
{
    static std::vector<std::string> messages;
    return messages;
}

void recordQtMessage(QtMsgType, const QMessageLogContext&, const QString& text)
{
    qtMessages().push_back(text.toStdString());
}

class HostCheck : public ::testing::Test {
public:
    void SetUp() override
    {
        qtMessages().clear();
        previousHandler = qInstallMessageHandler(recordQtMessage);
    }

    void TearDown() override
    {
        qInstallMessageHandler(previousHandler);
        EXPECT_EQ(qtMessages(), std::vector<std::string>()) << "Qt reported a misuse";
    }

    // Asks host alone, whose manifest names the host primaryHost.
    HostReport check(const QString& asked, const QString& primaryHost,
                     const CheckSettings& settings = testSettings())
    {
        return checkHosts(primaryHost, {asked}, settings).front();
    }

    HostReport check(const HttpTestServer& asked, const HttpTestServer& named,
                     const CheckSettings& settings = testSettings())
    {
        return check(host(asked), host(named), settings);
    }

    HttpTestServer primary;
    HttpTestServer fallback;

private:
    QtMessageHandler previousHandler = nullptr;
};

TEST_F(HostCheck, ReportsEachFileThatWouldFailAClient)
{
    HttpTestServer::Response redirect = serving("moved", 302, "Found");
    redirect.headers = {{"Location", "https://elsewhere.example/x"}};
    HttpTestServer::Response chunked = serving("chunked body");
    chunked.chunked = true;
    HttpTestServer::Response stalled;
    stalled.stall = true;
    // Fewer bytes than the low-speed guard wants, then silence on a
    // connection kept open: the host stopped, so the idle limit names it.
    HttpTestServer::Response cutShort = serving("cont");
    cutShort.declaredLength = 7;
    // A byte every 20 ms: never silent for the idle limit, far too slow for
    // the low-speed guard.
    const QByteArray trickled(60, 't');
    TrickleServer trickle(trickled, 60, 20);
    const std::vector<Row> table = {
        {QStringLiteral("bin/java"), "#!/bin/sh\n", serving("#!/bin/sh\n"), {}},
        {QStringLiteral("intact"), "content", serving("content"), {}},
        {QStringLiteral("chunked"), "chunked body", chunked, {}},
        {QStringLiteral("empty"), "", serving(""), {}},
        {QStringLiteral("missing"), "x", std::nullopt, check_text::status(404)},
        // An error page larger than the file: its status says it all.
        {QStringLiteral("missing, large error page"), "x",
         serving(QByteArray(300000, 'p'), 404, "Not Found"), check_text::status(404)},
        {QStringLiteral("redirected"), "x", redirect,
         check_text::redirect(QStringLiteral("https://elsewhere.example/x"))},
        {QStringLiteral("damaged"), "content", serving("CONTENT"), check_text::wrongDigest()},
        {QStringLiteral("short"), "content", serving("cont"), check_text::wrongSize(7, 4, false)},
        {QStringLiteral("long"), "content", serving(QByteArray(300000, 'x')),
         check_text::wrongSize(7, 0, true)},
        {QStringLiteral("stalled"), "content", stalled, check_text::idle(1)},
        {QStringLiteral("cut-short"), "content", cutShort, check_text::idle(1)},
        {QStringLiteral("trickling"), trickled, std::nullopt, check_text::tooSlow(1024, 1),
         trickle.url()},
    };
    serve(primary, table, manifestText(QJsonObject(), platformOf(table, primary)));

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
    // Each failure names the URL asked for, as the manifest lists it.
    const QJsonObject listed = platformOf(table, primary);
    for (const CheckFailure& failure : report.failures) {
        EXPECT_EQ(failure.url, listed.value(failure.path).toArray().at(2).toString())
            << failure.path.toStdString();
    }
    EXPECT_TRUE(report.manifestOk);
    EXPECT_EQ(report.filesOk, okFiles);
    EXPECT_EQ(report.filesTotal, table.size());
    EXPECT_EQ(report.filesChecked, table.size());
    EXPECT_EQ(report.bytesOk, okBytes);
    EXPECT_EQ(report.bytesTotal, totalBytes);

    // Every request was the bootstrapper's own (the token is compared, never
    // shown), marked as the check's for the host's log: the shipped nginx
    // configuration records this header.
    const std::vector<HttpTestServer::Request> requests = primary.requests();
    EXPECT_EQ(requests.size(), table.size());  // the trickled one went elsewhere
    for (const HttpTestServer::Request& request : requests) {
        EXPECT_TRUE(request.userAgent == QByteArray(config::kClientToken))
            << request.path.toStdString();
        const auto mark = request.headers.find("vellquarn-check");
        EXPECT_TRUE(mark != request.headers.end() && mark->second == "1")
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

TEST_F(HostCheck, AHostNoFileURLNamesFailsAndTheFallbacksFilesAreNotAskedFor)
{
    // The manifest as served by both hosts lists its files on origin,
    // which serves them all; "mixed" lists bin/java on the primary.
    HttpTestServer origin;
    const std::vector<Row> table = {
        {QStringLiteral("bin/java"), "java", serving("java"), {}},
        {QStringLiteral("lib/a"), "aaa", serving("aaa"), {}},
    };
    serve(origin, table, QByteArray());
    serve(primary, table, QByteArray());
    serve(fallback, table, QByteArray());
    const QString p = host(primary);
    const QString f = host(fallback);
    const QStringList named{QStringLiteral("https://") + host(origin)};
    struct Case {
        const char* name;
        std::vector<Row> rows;
        std::map<QString, QString> primaryFailures;
        std::map<QString, QString> fallbackFailures;
        std::uint64_t fallbackFilesOk;
        std::size_t fallbackRequests;  // the manifest and the files it names the fallback for
    };
    std::vector<Row> mixed = table;
    mixed[1].elsewhere = origin.url("/rt/lib/a");
    std::vector<Row> elsewhere = mixed;
    elsewhere[0].elsewhere = origin.url("/rt/bin/java");
    const Case cases[] = {
        {"every file on the primary", table, {}, {}, 2, 3},
        {"one file on the primary", mixed, {}, {}, 2, 2},
        {"no file on the primary",
         elsewhere,
         {{kManifestEntry, check_text::noUrlNamesPrimary(p, named)}},
         {{kManifestEntry, check_text::noUrlNamesFallback(f, p, named)}},
         0,
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray manifest = manifestText(QJsonObject(), platformOf(c.rows, primary));
        primary.route(config::kManifestPath, serving(manifest));
        fallback.route(config::kManifestPath, serving(manifest));
        const std::size_t before = fallback.requests().size();
        const std::vector<HostReport> reports = checkHosts(p, {p, f}, testSettings());
        EXPECT_EQ(failuresOf(reports[0]), c.primaryFailures);
        EXPECT_EQ(reports[0].filesOk, 2u) << "a client of the primary gets them all";
        EXPECT_EQ(failuresOf(reports[1]), c.fallbackFailures);
        EXPECT_EQ(reports[1].filesOk, c.fallbackFilesOk);
        EXPECT_EQ(reports[1].filesChecked, 2u);
        EXPECT_EQ(fallback.requests().size() - before, c.fallbackRequests);
        EXPECT_EQ(checkExitStatus(reports, false), c.primaryFailures.empty() ? 0 : 1);
    }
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
    // Qt asks for gzip and decodes the manifest itself: a body that is not
    // gzip ends the reply.
    HttpTestServer::Response notGzip = serving("{\"osx-x64\": {}} and more, never gzip");
    notGzip.headers = {{"Content-Encoding", "gzip"}};
    // Qt 6 fails this one too; Qt 5 decodes it into a byte of nothing.
    HttpTestServer::Response notGzipAtAll = serving("{\n \"osx-x64\": {}\n}\n");
    notGzipAtAll.headers = {{"Content-Encoding", "gzip"}};
    const QByteArray noJava =
        manifestText(QJsonObject(), platformOf({{QStringLiteral("lib/a"), "a", {}, {}}}, primary));
    const ManifestRow cases[] = {
        {"missing", serving("", 404, "Not Found"), check_text::status(404)},
        {"missing, large error page", serving(QByteArray(200000, 'p'), 404, "Not Found"),
         check_text::status(404)},
        {"redirected", redirect, check_text::redirect(primary.url("/elsewhere.json").toString())},
        {"another platform only", serving(R"({"linux-x64": {}})"),
         check_text::unusableManifest(reader_text::noClientPlatform())},
        {"unsafe path",
         serving(R"({"osx-x64": {"../x": ["00112233445566778899aabbccddeeff", 1, "u"]}})"),
         check_text::unusableManifest(reader_text::leadsOut(QStringLiteral("osx-x64/../x")))},
        {"another platform broken",
         serving(R"({"osx-x64": {}, "linux-x64": {"a": ["0011", 1, "https://h/a"]}})"),
         check_text::unusableManifest(reader_text::badDigest(QStringLiteral("linux-x64/a")))},
        {"no bin/java", serving(noJava), check_text::javaNotListed()},
        {"a body that does not decode", notGzip, check_text::badEncoding("gzip")},
        {"a body that does not decode either", notGzipAtAll,
         QT_VERSION_MAJOR >= 6
             ? check_text::badEncoding("gzip")
             : check_text::unusableManifest(
                   reader_text::notJson(QStringLiteral("illegal value"), 1), "gzip")},
    };
    primary.route("/rt/lib/a", serving("a"));
    for (const ManifestRow& row : cases) {
        SCOPED_TRACE(row.name);
        primary.route(config::kManifestPath, row.response);
        const HostReport report = check(primary, primary);
        EXPECT_EQ(failuresOf(report), (std::map<QString, QString>{{kManifestEntry, row.reason}}));
    }

    CheckSettings small = testSettings();
    small.limits.manifestBytes = 100;
    primary.route(config::kManifestPath, serving(QByteArray(101, ' ')));
    EXPECT_EQ(failuresOf(check(primary, primary, small)),
              (std::map<QString, QString>{{kManifestEntry, check_text::manifestTooLarge(100)}}));

    const QString refusing = host(HttpTestServer::refusingUrl("/"));
    EXPECT_EQ(
        failuresOf(check(refusing, host(primary))),
        (std::map<QString, QString>{
            {kManifestEntry, check_text::unreachable(QStringLiteral("Connection refused"))}}));
}

TEST_F(HostCheck, AManifestSlowerInAllThanTheProgramAllowsFailsThoughBytesKeepComing)
{
    // Ten pieces 150 ms apart: never silent for long, but 1.5 s in all
    // against the manifest's limit of 1 s.
    const std::vector<Row> table = {{QStringLiteral("bin/java"), "j", serving("j"), {}}};
    serve(primary, table, QByteArray());
    TrickleServer slow(manifestText(QJsonObject(), platformOf(table, primary)), 10, 150);

    // The manifest names the primary's files; asked of the slow host as the primary.
    QElapsedTimer clock;
    clock.start();
    const HostReport report = check(host(slow.url()), host(slow.url()));
    EXPECT_EQ(failuresOf(report),
              (std::map<QString, QString>{{kManifestEntry, check_text::manifestTooSlow(1)}}));
    EXPECT_FALSE(report.manifestOk);
    EXPECT_GE(clock.elapsed(), testSettings().limits.manifestMs - 50);

    // The same manifest within the limit is taken (its files are on
    // another host, which fails the check on a count of its own).
    CheckSettings longer = testSettings();
    longer.limits.manifestMs = 5000;
    const HostReport taken = check(host(slow.url()), host(slow.url()), longer);
    EXPECT_TRUE(taken.manifestOk);
    EXPECT_EQ(taken.filesOk, 1u);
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
    EXPECT_GE(clock.elapsed(), 2 * testSettings().limits.fileIdleMs - 50);
}

TEST_F(HostCheck, TheIdleLimitIsOnSilenceNotOnTheLengthOfATransfer)
{
    // Fifteen pieces of 1000 bytes 100 ms apart: longer than the 1 s idle
    // limit in all, and far above the low-speed guard's 1024 bytes a window.
    // Limits ten times the gaps, so that a loaded machine cannot make a gap
    // look like silence.
    CheckSettings settings = testSettings();
    settings.limits.fileIdleMs = 1000;
    settings.limits.lowSpeedWindowMs = 1000;
    const QByteArray body(15000, 's');
    TrickleServer slow(body, 15, 100);
    std::vector<Row> table = {
        {QStringLiteral("bin/java"), "j", serving("j"), {}},
        {QStringLiteral("slow"), body, std::nullopt, {}, slow.url()},
    };
    serve(primary, table, manifestText(QJsonObject(), platformOf(table, primary)));

    QElapsedTimer clock;
    clock.start();
    const HostReport report = check(primary, primary, settings);
    EXPECT_TRUE(report.failures.empty()) << report.failures.front().reason.toStdString();
    EXPECT_EQ(report.filesOk, 2u);
    EXPECT_GE(clock.elapsed(), settings.limits.fileIdleMs) << "the transfer was slow after all";
}

TEST_F(HostCheck, FilesOnAHostThatCannotBeReachedAreAskedForOnce)
{
    // Every file but bin/java is listed on a port where nothing listens, as a
    // manifest written with a wrong base URL would list them.
    const QUrl nowhere = HttpTestServer::refusingUrl("/");
    std::vector<Row> table = {{QStringLiteral("bin/java"), "j", serving("j"), {}}};
    for (int i = 0; i < 20; ++i) {
        const QString path = QStringLiteral("lib/f%1").arg(i);
        table.push_back({path, "x", std::nullopt, {}, nowhere.resolved(QUrl(path))});
    }
    serve(primary, table, manifestText(QJsonObject(), platformOf(table, primary)));

    std::vector<UnreachableHost> told;
    CheckEvents events;
    events.unreachable = [&told](const HostReport&, const UnreachableHost& unreachable) {
        told.push_back(unreachable);
    };
    const HostReport report =
        checkHosts(host(primary), {host(primary)}, testSettings(), events).front();
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].urlHost, QStringLiteral("https://") + host(nowhere));
    EXPECT_EQ(told[0].files, 20u);
    EXPECT_EQ(told[0].reason, check_text::unreachable(QStringLiteral("Connection refused")));
    EXPECT_EQ(report.unreachable.size(), 1u);
    EXPECT_TRUE(report.failures.empty()) << "one line for the host, not one per file";
    EXPECT_EQ(report.filesOk, 1u);
    EXPECT_EQ(report.filesChecked, 21u);
    EXPECT_EQ(checkExitStatus({report}, false), 1);
}

// The fallback's release against the primary's: each row changes the
// fallback's manifest from the primary's.
struct SkewRow {
    const char* name;
    std::vector<Row> fallbackFiles;
    std::map<QString, QString> skew;
};

TEST_F(HostCheck, AFallbackServingAnotherReleaseIsNamedFileByFile)
{
    const QString p = host(primary);
    const std::vector<Row> release = {
        {QStringLiteral("bin/java"), "java", serving("java"), {}},
        {QStringLiteral("lib/a"), "aaa", serving("aaa"), {}},
        {QStringLiteral("lib/b"), "bbb", serving("bbb"), {}},
    };
    const auto with = [&release](auto change) {
        std::vector<Row> rows = release;
        change(rows);
        return rows;
    };
    const SkewRow cases[] = {
        {"the same release", release, {}},
        {"the same files at other URLs",
         with([](std::vector<Row>& rows) {
             rows[1].served = serving("aaa");
             rows[1].elsewhere = QUrl();  // set below, on the fallback
         }),
         {}},
        {"a file changed",
         with([](std::vector<Row>& rows) {
             rows[1].listed = "AAA";
             rows[1].served = serving("AAA");
         }),
         {{QStringLiteral("lib/a"), check_text::skewChanged(p)}}},
        {"a file more",
         with([](std::vector<Row>& rows) {
             rows.push_back({QStringLiteral("lib/c"), "ccc", serving("ccc"), {}});
         }),
         {{QStringLiteral("lib/c"), check_text::skewAdded(p)}}},
        {"a file fewer",
         with([](std::vector<Row>& rows) { rows.pop_back(); }),
         {{QStringLiteral("lib/b"), check_text::skewRemoved(p)}}},
    };
    serve(primary, release, manifestText(QJsonObject(), platformOf(release, primary)));
    for (const SkewRow& row : cases) {
        SCOPED_TRACE(row.name);
        std::vector<Row> files = row.fallbackFiles;
        for (Row& file : files) {
            if (file.elsewhere) {
                // Still on the primary's name, which the rewrite turns into the fallback's.
                file.elsewhere = primary.url("/other/" + file.path.toUtf8());
                fallback.route("/other/" + file.path.toUtf8(), *file.served);
            }
        }
        serve(fallback, files, manifestText(QJsonObject(), platformOf(files, primary)));

        const std::vector<HostReport> reports = checkHosts(p, {p, host(fallback)}, testSettings());
        EXPECT_TRUE(reports[0].skew.empty());
        std::map<QString, QString> skew;
        for (const CheckFailure& entry : reports[1].skew) {
            skew[entry.path] = entry.reason;
            // Where a client of the fallback would get it; nowhere for a
            // file it lacks.
            EXPECT_EQ(entry.url, entry.reason == check_text::skewRemoved(p)
                                     ? QString()
                                     : fallback.url("/rt/" + entry.path.toUtf8()).toString());
        }
        EXPECT_EQ(skew, row.skew);
        EXPECT_EQ(reports[1].skewAgainst, p);
        // Each host serves what its own manifest lists.
        EXPECT_TRUE(reports[0].failures.empty() && reports[1].failures.empty());
        EXPECT_EQ(checkExitStatus(reports, false), row.skew.empty() ? 0 : 1);
        EXPECT_EQ(checkExitStatus(reports, true), 0) << "--allow-skew";
    }
}

TEST_F(HostCheck, HeadersThatWouldKeepAnOldReleaseInACacheAreWarnedOf)
{
    const QByteArray java = "java";
    const QByteArray lib = "lib";
    const utils::Md5Digest javaMd5 = utils::parseHex(md5Hex(java).toStdString());
    const utils::Md5Digest libMd5 = utils::parseHex(md5Hex(lib).toStdString());
    const QByteArray javaObject = "/objects/" + QByteArray::fromStdString(objectName(javaMd5));
    const QByteArray libObject = "/objects/" + QByteArray::fromStdString(objectName(libMd5));
    const auto withCache = [](const QByteArray& body, const QByteArray& cacheControl) {
        HttpTestServer::Response response = serving(body);
        if (!cacheControl.isEmpty()) {
            response.headers = {{"Cache-Control", cacheControl}};
        }
        return response;
    };
    QJsonObject platform;
    platform.insert(QStringLiteral("bin/java"),
                    QJsonArray{md5Hex(java), java.size(), primary.url(javaObject).toString()});
    platform.insert(QStringLiteral("lib/x"),
                    QJsonArray{md5Hex(lib), lib.size(), primary.url(libObject).toString()});
    const QByteArray manifest = manifestText(QJsonObject(), platform);

    struct Case {
        const char* name;
        QByteArray manifestHeader;
        QByteArray objectHeader;
        bool warned;
        bool noted;
    };
    const Case cases[] = {
        {"as the shipped configuration serves them", "no-cache",
         "public, max-age=31536000, immutable", false, false},
        {"manifest without Cache-Control", "", "max-age=31536000", true, false},
        {"manifest kept an hour", "public, max-age=3600", "max-age=31536000", true, false},
        {"objects revalidated", "max-age=60", "no-cache", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        primary.route(config::kManifestPath, withCache(manifest, c.manifestHeader));
        primary.route(javaObject, withCache(java, c.objectHeader));
        primary.route(libObject, withCache(lib, c.objectHeader));
        const HostReport report = check(primary, primary);
        EXPECT_TRUE(report.failures.empty());
        EXPECT_EQ(report.warnings.size(), c.warned ? 1 : 0)
            << report.warnings.join(QLatin1Char(';')).toStdString();
        EXPECT_EQ(report.notes.size(), c.noted ? 1 : 0)
            << report.notes.join(QLatin1Char(';')).toStdString();
        EXPECT_EQ(checkExitStatus({report}, false), 0) << "warnings and notes never fail";
    }
}

}  // namespace
