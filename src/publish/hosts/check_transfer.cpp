#include "publish/hosts/check_transfer.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslError>
#include <QTimer>

#include <utility>

namespace publish {

CheckTransfer::CheckTransfer(QNetworkAccessManager& manager, const QUrl& location,
                             const TransferLimits& limits, std::optional<ListedFile> file,
                             std::uint64_t sizeLimit, std::function<void(CheckTransfer&)> onDone)
    : url(location),
      listed(std::move(file)),
      limit(listed ? listed->size : sizeLimit),
      done(std::move(onDone))
{
    QNetworkRequest request = contentRequest(url);
    request.setRawHeader(kCheckHeader, kCheckHeaderValue);
    if (listed) {
        reply = startFileTransfer(manager, request, limits);
    } else {
        // The bootstrapper gives the manifest this long in all, whether or
        // not bytes keep coming.
        reply = getContent(manager, request);
        deadline = new QTimer(this);
        deadline->setSingleShot(true);
        deadline->setTimerType(Qt::PreciseTimer);
        connect(deadline, &QTimer::timeout, this, [this] {
            outcome.overTime = true;
            end();
        });
        deadline->start(limits.manifestMs);
    }
    connect(reply, &QNetworkReply::metaDataChanged, this, &CheckTransfer::headers);
    connect(reply, &QNetworkReply::readyRead, this, &CheckTransfer::read);
    connect(reply, &QNetworkReply::sslErrors, this, &CheckTransfer::tlsErrors);
    connect(reply, &QNetworkReply::finished, this, &CheckTransfer::finish);
}

CheckTransfer::~CheckTransfer()
{
    // Never from within the reply's own signals: the transfer goes by
    // deleteLater(). A reply still running is cancelled with it.
    delete reply;
}

namespace {

// Errors that say no trusted authority issued the chain the host
// presented; Qt's texts for them never name the authority that did.
bool issuerUntrusted(QSslError::SslError error)
{
    switch (error) {
        case QSslError::UnableToGetIssuerCertificate:
        case QSslError::UnableToGetLocalIssuerCertificate:
        case QSslError::UnableToVerifyFirstCertificate:
        case QSslError::SelfSignedCertificate:
        case QSslError::SelfSignedCertificateInChain:
        case QSslError::CertificateUntrusted:
            return true;
        default:
            return false;
    }
}

}  // namespace

void CheckTransfer::tlsErrors(const QList<QSslError>& errors)
{
    // The top of the chain as presented: its issuer is the authority the
    // client would need.
    const QList<QSslCertificate> chain = reply->sslConfiguration().peerCertificateChain();
    for (const QSslError& error : errors) {
        if (issuerUntrusted(error.error()) && !chain.isEmpty()) {
            outcome.untrustedIssuer = chain.back().issuerDisplayName();
        } else {
            outcome.tlsErrors << error.errorString();
        }
    }
}

void CheckTransfer::headers()
{
    outcome.cacheControl = reply->rawHeader("Cache-Control");
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (status.isValid() && status.toInt() != 200) {
        // Whatever the body holds, it is not what a client wants: the status
        // says it all. The reply is left to go with the transfer, never
        // aborted: Qt reports the status as an error of its own, and an
        // abort after it would report a second one.
        record();
        end();
    }
}

void CheckTransfer::read()
{
    char buffer[64 * 1024];
    // A reply that the idle limit or the low-speed guard aborted is closed.
    while (!ended && reply->isOpen()) {
        const qint64 count = reply->read(buffer, sizeof buffer);
        if (count <= 0) {
            return;
        }
        const auto bytes = static_cast<std::uint64_t>(count);
        outcome.received += bytes;
        if (outcome.received > limit) {
            // More than could be right: no need to fetch the rest.
            outcome.tooLong = true;
            record();
            end();
            return;
        }
        md5.update(buffer, bytes);
        if (!listed) {
            body.append(buffer, static_cast<int>(count));
        }
    }
}

void CheckTransfer::finish()
{
    read();
    if (ended) {
        return;
    }
    record();
    // The idle limit and the low-speed guard end a reply this way; nothing
    // else here aborts one. Whichever of the two came first, a host that sent
    // nothing at all was silent.
    const bool cutOff = reply->error() == QNetworkReply::OperationCanceledError;
    const bool silent = outcome.status == 0 && outcome.received == 0;
    outcome.tooSlow = cutOff && cutOffAsTooSlow(*reply) && !silent;
    outcome.idleTimeout = cutOff && !outcome.tooSlow;
    outcome.md5 = md5.finish();
    end();
}

void CheckTransfer::record()
{
    outcome.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QUrl target = reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl();
    if (!target.isEmpty()) {
        outcome.redirectTarget = reply->url().resolved(target);
    }
    outcome.networkError = static_cast<int>(reply->error());
    outcome.errorText = reply->errorString();
    outcome.contentEncoding = reply->rawHeader("Content-Encoding");
}

void CheckTransfer::end()
{
    if (ended) {
        return;
    }
    ended = true;
    if (deadline != nullptr) {
        deadline->stop();
    }
    disconnect(reply, nullptr, this, nullptr);
    done(*this);
}

}  // namespace publish
