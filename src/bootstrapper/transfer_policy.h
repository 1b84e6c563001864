#pragma once

#include <QtGlobal>

class QNetworkAccessManager;
class QNetworkReply;
class QNetworkRequest;
class QUrl;

// The rules of every transfer from a content host, in one place: the
// bootstrapper follows them, and vellquarn-publish check holds the hosts to
// exactly these. Any thread.

// The limits of a transfer.
struct TransferLimits {
    // The manifest's request on each host, from its start to its last byte.
    int manifestMs = 10000;
    // A file: a host that accepts the request and then sends nothing must not
    // hold the run for good. Counts idle time only, so a slow but steady
    // transfer is fine.
    int fileIdleMs = 30000;
    // A file that brings fewer than lowSpeedBytes in a window of
    // lowSpeedWindowMs is cut off: a trickle never lets the idle limit fire.
    int lowSpeedWindowMs = 30000;
    qint64 lowSpeedBytes = 1024;
    // What Qt's network thread may buffer of a file's body ahead of the
    // reader: without a bound a large file would sit in memory. Small enough
    // for each hand-over to stay in the CPU's caches (measured: 64 KB beat
    // 1 MB and 256 KB in wall and CPU time).
    qint64 fileReadBufferBytes = 64 * 1024;
};

// The program's limits. Only tests pass others, to the check's own settings.
inline constexpr TransferLimits kTransferLimits{};

// Every request to a content host, the manifest's and each file's: the client
// token as User-Agent, redirects never followed (a redirect's own body is
// what gets verified), HTTP/1.1, a compressed reply taken whatever it
// inflates to.
QNetworkRequest contentRequest(const QUrl& url);

// Starts GET url as a file transfer: contentRequest with the read buffer,
// the idle limit and the low-speed guard; either limit aborts the reply
// (errorOccurred with OperationCanceledError, then finished), checked once a
// second, so it fires up to a second late. The reply is the caller's. Thread
// of the manager.
QNetworkReply* startFileTransfer(QNetworkAccessManager& manager, const QUrl& url,
                                 const TransferLimits& limits = kTransferLimits);

// True when the low-speed guard cut the reply off, rather than the idle
// limit or an abort of the caller's.
bool cutOffAsTooSlow(const QNetworkReply& reply);
