#pragma once

#include <QTcpServer>

// A TCP server whose connections speak TLS with the test certificate (made
// by the build, for 127.0.0.1 only): listen on QHostAddress::LocalHost. A
// connection is handed out by nextPendingConnection() once its handshake is
// done, as a QSslSocket. Lives on one thread, like any QTcpServer.
class TlsTestServer : public QTcpServer {
public:
    TlsTestServer();

    // https://127.0.0.1:<port> followed by path.
    QString urlOf(const QString& path) const;

protected:
    void incomingConnection(qintptr descriptor) override;
};

// The test certificate's file (PEM): a self-signed authority, for a program
// the test starts to trust.
const char* testCertificateFile();

// Makes every later TLS connection of this process trust the test
// certificate, besides the system's authorities. Called by TlsTestServer;
// any thread.
void trustTestCertificate();
