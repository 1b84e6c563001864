#include "bootstrapper/download_task.h"

#include "bootstrapper/bootstrapper.h"
#include "bootstrapper/countdown_event.h"
#include "build_config.h"
#include "thread_pool/thread_pool.h"
#include "utils/digest.h"
#include "utils/messages.h"

#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSharedPointer>

#include <string>
#include <system_error>
#include <utility>

namespace fs = std::filesystem;

namespace {

// A server that accepts the request and then sends nothing must not hold the
// run for good. Counts idle time only, so a slow but steady transfer is fine.
constexpr int kTransferIdleLimitMs = 30000;

std::wstring withPath(const wchar_t* text, const fs::path& path)
{
    return text + path.wstring();
}

// Downloads one file into its emptied local file, verifies it and counts it
// down; reports on failure. Runs on one pool thread.
class DownloadTask {
public:
    DownloadTask(Bootstrapper& owner, QSharedPointer<QFile> target, fs::path localPath,
                 JvmFile entry, CountdownEvent& counter)
        : bootstrapper(&owner),
          file(std::move(target)),
          path(std::move(localPath)),
          record(std::move(entry)),
          done(&counter)
    {
    }

    void operator()() const
    {
        bootstrapper->blockInError();

        // First, so that this plain thread has the event dispatcher that the
        // manager and the reply need.
        QEventLoop loop;
        QNetworkRequest request(record.url);
        request.setHeader(QNetworkRequest::UserAgentHeader, QByteArray(config::kClientToken));
        // A redirect's own body is what gets verified: it must never be followed.
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                             QNetworkRequest::ManualRedirectPolicy);
        // Surfaces as OperationCanceledError through errorOccurred.
        request.setTransferTimeout(kTransferIdleLimitMs);
        QNetworkAccessManager manager;
        QNetworkReply* reply = manager.get(request);

        QObject::connect(
            reply, &QNetworkReply::readyRead, reply,
            [this, reply] { file->write(reply->readAll()); }, Qt::DirectConnection);
        QObject::connect(
            reply, &QNetworkReply::finished, reply, [this, reply, &loop] { verify(*reply, loop); },
            Qt::DirectConnection);
        QObject::connect(
            reply, &QNetworkReply::errorOccurred, reply,
            [this] {
                bootstrapper->report(withPath(L"Network error during file verification: ", path));
            },
            Qt::DirectConnection);

        loop.exec();
    }

private:
    void verify(QNetworkReply& reply, QEventLoop& loop) const
    {
        if (!file->seek(0) || !utils::hashMatches(*file, record.md5)) {
            bootstrapper->report(utils::verificationFailed(path.wstring()));
        }
        file->close();
        reply.deleteLater();
        done->count_down();
        loop.quit();
    }

    Bootstrapper* bootstrapper;
    QSharedPointer<QFile> file;
    fs::path path;
    JvmFile record;
    CountdownEvent* done;
};

}  // namespace

void prepareFile(Bootstrapper& bootstrapper, ThreadPool& pool, CountdownEvent& done,
                 const fs::path& path, const JvmFile& file)
{
    bootstrapper.blockInError();

    std::error_code error;
    fs::create_directories(path.parent_path(), error);
    if (error) {
        bootstrapper.report(error);
    }

    auto handle = QSharedPointer<QFile>::create(QString::fromStdWString(path.wstring()));
    if (handle->open(QIODevice::ReadOnly)) {
        const bool intact = utils::hashMatches(*handle, file.md5);
        handle->close();
        if (intact) {
            done.count_down();
            return;
        }
    } else if (handle->exists()) {
        bootstrapper.report(withPath(L"Failed to open file for reading: ", path));
    }

    // Emptied before the download starts: a run that ends half-way leaves a
    // file that fails its check next time, never a stale one that passes.
    if (!handle->open(QIODevice::ReadWrite)) {
        bootstrapper.report(withPath(L"Failed to open file: ", path));
    }
    if (!handle->resize(0)) {
        bootstrapper.report(withPath(L"Failed to reset file: ", path));
    }
    pool.execute(DownloadTask(bootstrapper, std::move(handle), path, file, done));
}
