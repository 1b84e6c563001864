#include "http_test_server.h"

#include "tls_test_server.h"

#include <QHostAddress>
#include <QTcpSocket>

#include <memory>

HttpTestServer::HttpTestServer()
{
    server = new TlsTestServer;
    server->moveToThread(&thread);
    QObject::connect(&thread, &QThread::finished, server, &QObject::deleteLater);
    thread.start();
    QMetaObject::invokeMethod(
        server,
        [this] {
            server->listen(QHostAddress::LocalHost);
            port = server->serverPort();
            QObject::connect(server, &QTcpServer::newConnection, server, [this] {
                while (QTcpSocket* socket = server->nextPendingConnection()) {
                    accept(socket);
                }
            });
        },
        Qt::BlockingQueuedConnection);
}

HttpTestServer::~HttpTestServer()
{
    thread.quit();
    thread.wait();
}

void HttpTestServer::route(const QByteArray& path, Response response)
{
    std::lock_guard<std::mutex> lock(mutex);
    routes[path] = std::move(response);
}

QUrl HttpTestServer::url(const QByteArray& path) const
{
    return QUrl(QStringLiteral("https://127.0.0.1:%1").arg(port) + QString::fromLatin1(path));
}

std::vector<HttpTestServer::Request> HttpTestServer::requests() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return seen;
}

QUrl HttpTestServer::refusingUrl(const QByteArray& path)
{
    TlsTestServer probe;
    probe.listen(QHostAddress::LocalHost);
    const QUrl url(probe.urlOf(QString::fromLatin1(path)));
    probe.close();
    return url;
}

void HttpTestServer::accept(QTcpSocket* socket)
{
    auto received = std::make_shared<QByteArray>();
    QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, received] {
        const bool complete = received->contains("\r\n\r\n");
        received->append(socket->readAll());
        if (!complete && received->contains("\r\n\r\n")) {
            answer(socket, received->left(received->indexOf("\r\n\r\n")));
        }
    });
}

void HttpTestServer::answer(QTcpSocket* socket, const QByteArray& head)
{
    const QList<QByteArray> lines = head.split('\n');
    Request request;
    request.path = lines.value(0).split(' ').value(1);
    for (const QByteArray& line : lines) {
        const QByteArray name = line.left(line.indexOf(':')).trimmed().toLower();
        const QByteArray value = line.mid(line.indexOf(':') + 1).trimmed();
        if (line.contains(':')) {
            request.headers[name] = value;
        }
        if (name == "user-agent") {
            request.userAgent = value;
        } else if (name == "accept-encoding") {
            request.acceptEncoding = value;
        }
    }

    Response response;
    {
        std::lock_guard<std::mutex> lock(mutex);
        seen.push_back(request);
        const auto found = routes.find(request.path);
        if (found == routes.end()) {
            response.status = 404;
            response.reason = "Not Found";
        } else {
            response = found->second;
        }
    }
    if (response.stall) {
        return;
    }

    const bool cutShort = response.declaredLength >= 0;
    QByteArray reply = "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + response.reason +
                       (cutShort ? "\r\n" : "\r\nConnection: close\r\n");
    for (const auto& [name, value] : response.headers) {
        reply += name + ": " + value + "\r\n";
    }
    if (response.chunked) {
        reply += "Transfer-Encoding: chunked\r\n\r\n";
        if (!response.body.isEmpty()) {
            reply += QByteArray::number(response.body.size(), 16) + "\r\n" + response.body + "\r\n";
        }
        reply += "0\r\n\r\n";
    } else {
        const qint64 length = cutShort ? response.declaredLength : response.body.size();
        reply += "Content-Length: " + QByteArray::number(length) + "\r\n\r\n" + response.body;
    }
    socket->write(reply);
    if (!cutShort) {
        socket->disconnectFromHost();
    }
}
