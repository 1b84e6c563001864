/*
 * Accepts TCP connections for tests and serves them over TLS with the build's test certificate and
 * key, and makes the process trust that certificate. The certificate and key are loaded once and
 * shared by every socket. The constructor calls trustTestCertificate, which takes effect once per
 * process. Each accepted socket joins the pending connections only after its handshake.
 */
#include "tls_test_server.h"

#include <QFile>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>

#include <mutex>

namespace {

QByteArray readFile(const char* path)
{
    QFile file(QString::fromUtf8(path));
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}

const QSslCertificate& certificate()
{
    // Loaded on first use and kept for the process; initializing a function-local static is
    // thread-safe.
    static const QSslCertificate loaded(readFile(VQN_TEST_TLS_CERTIFICATE), QSsl::Pem);
    return loaded;
}

const QSslKey& privateKey()
{
    static const QSslKey loaded(readFile(VQN_TEST_TLS_KEY), QSsl::Ec, QSsl::Pem);
    return loaded;
}

}  // namespace

const char* testCertificateFile()
{
    return VQN_TEST_TLS_CERTIFICATE;
}

void trustTestCertificate()
{
    // call_once adds the certificate once, however many servers start or threads call.
    static std::once_flag once;
    std::call_once(once, [] {
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        // Naming any authority ends Qt's loading of the system's on demand.
        configuration.setCaCertificates(QSslConfiguration::systemCaCertificates() +
                                        QList<QSslCertificate>{certificate()});
        QSslConfiguration::setDefaultConfiguration(configuration);
    });
}

TlsTestServer::TlsTestServer()
{
    trustTestCertificate();
}

QString TlsTestServer::urlOf(const QString& path) const
{
    return QStringLiteral("https://127.0.0.1:%1").arg(serverPort()) + path;
}

void TlsTestServer::incomingConnection(qintptr descriptor)
{
    // Parented to the server, so a socket never handed out is deleted with it.
    auto* socket = new QSslSocket(this);
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        return;
    }
    socket->setLocalCertificate(certificate());
    socket->setPrivateKey(privateKey());
    // Until encrypted fires the socket stays out of the pending queue, so nextPendingConnection
    // never returns one mid-handshake.
    connect(socket, &QSslSocket::encrypted, this, [this, socket] {
        addPendingConnection(socket);
        emit newConnection();
    });
    // A client that refuses the handshake leaves nothing to serve.
    connect(socket, &QAbstractSocket::disconnected, socket, &QObject::deleteLater);
    socket->startServerEncryption();
}
