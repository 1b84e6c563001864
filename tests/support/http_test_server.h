#pragma once

#include <QByteArray>
#include <QThread>
#include <QUrl>

#include <map>
#include <mutex>
#include <utility>
#include <vector>

class QTcpSocket;
class TlsTestServer;

// A small HTTPS (HTTP/1.1) server on 127.0.0.1, answering each path as
// told, with the test certificate, which the process then trusts. It runs
// on a thread of its own, so that a test thread may block on a request; every
// member may be called from any thread.
class HttpTestServer {
public:
    struct Response {
        int status = 200;
        QByteArray reason = "OK";
        QByteArray body;
        std::vector<std::pair<QByteArray, QByteArray>> headers;
        bool chunked = false;  // no Content-Length header
        bool stall = false;    // accept the request, never answer
        // Content-Length as sent in place of the body's own, and the
        // connection kept open after the body: a body cut short.
        qint64 declaredLength = -1;
    };

    struct Request {
        QByteArray path;
        QByteArray userAgent;
        QByteArray acceptEncoding;
        std::map<QByteArray, QByteArray> headers;  // every one, by its name in lower case
    };

    HttpTestServer();
    ~HttpTestServer();
    HttpTestServer(const HttpTestServer&) = delete;
    HttpTestServer& operator=(const HttpTestServer&) = delete;

    // Unknown paths answer 404.
    void route(const QByteArray& path, Response response);
    QUrl url(const QByteArray& path) const;
    std::vector<Request> requests() const;

    // A URL on which nothing listens.
    static QUrl refusingUrl(const QByteArray& path);

private:
    void accept(QTcpSocket* socket);
    void answer(QTcpSocket* socket, const QByteArray& head);

    QThread thread;
    TlsTestServer* server = nullptr;
    quint16 port = 0;
    mutable std::mutex mutex;
    std::map<QByteArray, Response> routes;
    std::vector<Request> seen;
};

// A response of body with status.
inline HttpTestServer::Response serving(const QByteArray& body, int status = 200,
                                        const QByteArray& reason = "OK")
{
    HttpTestServer::Response response;
    response.status = status;
    response.reason = reason;
    response.body = body;
    return response;
}
