#pragma once

#include "bootstrapper/transfer_policy.h"
#include "publish/hosts/transfer_outcome.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <cstdint>
#include <functional>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;
class QSslError;
class QTimer;

// One GET of the check, made as the bootstrapper makes it (transfer_policy.h)
// and judged as it would judge it: the manifest within its limit in all, a
// file under the idle limit and the low-speed guard, its body streamed into
// its digest and never kept. Lives on the manager's thread, whose event loop
// drives it.
namespace publish {

// Sent with every request of the check, and with no request of the
// bootstrapper's, so that a host's access log tells the two apart: the
// shipped nginx configuration logs check=1 for it (never the header's own
// text). Nothing a host serves depends on it.
inline constexpr char kCheckHeader[] = "Vellquarn-Check";
inline constexpr char kCheckHeaderValue[] = "1";

class CheckTransfer : public QObject {
public:
    // A manifest (listed empty; its body is kept up to sizeLimit) or a file.
    // onDone runs once, from the event loop, when the outcome is known; the
    // owner then deletes the transfer with deleteLater().
    CheckTransfer(QNetworkAccessManager& manager, const QUrl& url, const TransferLimits& limits,
                  std::optional<ListedFile> listed, std::uint64_t sizeLimit,
                  std::function<void(CheckTransfer&)> onDone);
    ~CheckTransfer() override;
    CheckTransfer(const CheckTransfer&) = delete;
    CheckTransfer& operator=(const CheckTransfer&) = delete;

    const QUrl url;
    const std::optional<ListedFile> listed;
    TransferOutcome outcome;
    QByteArray body;  // the manifest's only

private:
    void tlsErrors(const QList<QSslError>& errors);
    void headers();
    void read();
    void finish();
    void record();  // the reply's status, redirect and error
    void end();

    QPointer<QNetworkReply> reply;  // deleted with the transfer
    QTimer* deadline = nullptr;     // the manifest's
    const std::uint64_t limit;
    utils::Md5Stream md5;
    std::function<void(CheckTransfer&)> done;
    bool ended = false;
};

}  // namespace publish
