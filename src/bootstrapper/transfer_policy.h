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
    // The manifest's body as it arrives, decoded: a small compressed body
    // must not inflate into the client's whole memory.
    qint64 manifestBytes = qint64(64) << 20;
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

// True for the only URLs a content host is asked for: https, with a host.
// Anything else (file:, data:, ftp:, qrc:, http:) Qt would serve itself or
// send in the clear.
bool isContentUrl(const QUrl& url);

// Every request to a content host, the manifest's and each file's: the client
// token as User-Agent, redirects never followed (a redirect's own body is
// what gets verified), HTTP/1.1. A compressed reply is decoded whatever it
// inflates to: the manifest's limit bounds it, and files are asked for
// unencoded.
QNetworkRequest contentRequest(const QUrl& url);

// GET url with contentRequest. A URL that is not a content URL never reaches
// the manager: the reply has already failed (ProtocolUnknownError) and
// signals errorOccurred, then finished, from the event loop. The reply is
// the caller's. Thread of the manager.
QNetworkReply* getContent(QNetworkAccessManager& manager, const QUrl& url);
// The same for a request made by contentRequest and then added to (a header
// of a tool's own); the client sends contentRequest's alone.
QNetworkReply* getContent(QNetworkAccessManager& manager, const QNetworkRequest& request);

// Starts GET url as a file transfer: getContent, asking for the body as it
// is stored (Accept-Encoding: identity), with the read buffer, the idle limit
// and the low-speed guard; either limit aborts the reply (errorOccurred with
// OperationCanceledError, then finished), checked once a second, so it fires
// up to a second late. Thread of the manager.
QNetworkReply* startFileTransfer(QNetworkAccessManager& manager, const QUrl& url,
                                 const TransferLimits& limits = kTransferLimits);
QNetworkReply* startFileTransfer(QNetworkAccessManager& manager, QNetworkRequest request,
                                 const TransferLimits& limits = kTransferLimits);

// True when the low-speed guard cut the reply off, rather than the idle
// limit or an abort of the caller's.
bool cutOffAsTooSlow(const QNetworkReply& reply);
