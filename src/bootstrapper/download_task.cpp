#include "bootstrapper/download_task.h"

#include "bootstrapper/bootstrapper.h"
#include "bootstrapper/countdown_event.h"
#include "bootstrapper/content_request.h"
#include "thread_pool/thread_pool.h"
#include "utils/digest.h"
#include "utils/messages.h"
#include "utils/path_text.h"

#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSharedPointer>
#include <QTimer>

#include <string>
#include <system_error>
#include <utility>

namespace fs = std::filesystem;

namespace {

// A server that accepts the request and then sends nothing must not hold the
// run for good. Counts idle time only, so a slow but steady transfer is fine.
constexpr int kTransferIdleLimitMs = 30000;
// A trickle (a byte every few seconds) never lets the idle limit fire: like
// curl's --speed-limit/--speed-time, a transfer that brings fewer bytes than
// this in any such window is aborted and reported as a network error.
constexpr int kLowSpeedWindowMs = 30000;
constexpr qint64 kLowSpeedBytes = 1024;
constexpr qint64 kReadBufferBytes = 1 << 20;

std::wstring withPath(const wchar_t* text, const fs::path& path)
{
    return text + utils::pathToWide(path);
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
        QNetworkRequest request = contentRequest(record.url);
        // Surfaces as OperationCanceledError through errorOccurred.
        request.setTransferTimeout(kTransferIdleLimitMs);
        // One manager per pool thread, so that its connections and TLS
        // sessions serve every later download of this thread. Never
        // destroyed: pool threads live until the process ends.
        static thread_local auto* manager = new QNetworkAccessManager;
        QNetworkReply* reply = manager->get(request);
        // Without a bound, Qt's network thread buffers whatever arrives
        // faster than this thread writes it: a large file would sit in memory.
        reply->setReadBufferSize(kReadBufferBytes);

        qint64 received = 0;
        qint64 receivedAtLastCheck = 0;
        QObject::connect(
            reply, &QNetworkReply::readyRead, reply,
            [this, reply, &received] {
                const QByteArray chunk = reply->readAll();
                received += chunk.size();
                // A full disk ends the run now, not when the host stops sending.
                if (file->write(chunk) != chunk.size()) {
                    bootstrapper->report(utils::verificationFailed(utils::pathToWide(path)));
                }
            },
            Qt::DirectConnection);
        QObject::connect(
            reply, &QNetworkReply::finished, reply, [this, reply, &loop] { verify(*reply, loop); },
            Qt::DirectConnection);
        QObject::connect(
            reply, &QNetworkReply::errorOccurred, reply,
            [this] {
                bootstrapper->report(withPath(L"Network error during file verification: ", path));
            },
            Qt::DirectConnection);

        // Aborting emits errorOccurred, which reports.
        QTimer speedCheck;
        QObject::connect(
            &speedCheck, &QTimer::timeout, reply,
            [reply, &received, &receivedAtLastCheck] {
                if (received - receivedAtLastCheck < kLowSpeedBytes) {
                    reply->abort();
                }
                receivedAtLastCheck = received;
            },
            Qt::DirectConnection);
        speedCheck.start(kLowSpeedWindowMs);

        loop.exec();
    }

private:
    void verify(QNetworkReply& reply, QEventLoop& loop) const
    {
        if (!file->seek(0) || !utils::hashMatches(*file, record.md5)) {
            bootstrapper->report(utils::verificationFailed(utils::pathToWide(path)));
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

    auto handle = QSharedPointer<QFile>::create(utils::pathToQString(path));
    // Only a plain file is read: a link or special file left at a listed
    // path is never followed or opened (a pipe would block the read).
    const fs::file_status status = fs::symlink_status(path, error);
    const bool missing = status.type() == fs::file_type::not_found;
    if ((error && !missing) || fs::is_directory(status)) {
        bootstrapper.report(withPath(L"Failed to open file for reading: ", path));
    }
    if (fs::is_regular_file(status)) {
        if (!handle->open(QIODevice::ReadOnly)) {
            bootstrapper.report(withPath(L"Failed to open file for reading: ", path));
        }
        const bool intact = utils::hashMatches(*handle, file.md5);
        handle->close();
        if (intact) {
            done.count_down();
            return;
        }
    }

    // A damaged entry gets a fresh inode, never an in-place reset: emptying
    // it would write through a hard link into a file outside the runtime
    // folder. The new file is empty before its download starts, so a run
    // that ends half-way leaves a file that fails its check next time.
    if (!missing) {
        fs::remove(path, error);
        if (error) {
            bootstrapper.report(withPath(L"Failed to reset file: ", path));
        }
    }
    // NewOnly (O_EXCL) creates the file itself and never follows a link.
    if (!handle->open(QIODevice::ReadWrite | QIODevice::NewOnly)) {
        bootstrapper.report(withPath(L"Failed to open file: ", path));
    }
    pool.execute(DownloadTask(bootstrapper, std::move(handle), path, file, done));
}
