#include "bootstrapper/download_task.h"

#include "bootstrapper/bootstrapper.h"
#include "bootstrapper/countdown_event.h"
#include "bootstrapper/transfer_policy.h"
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

#include <system_error>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace download_text {

std::wstring failedToOpenForReading(const fs::path& path)
{
    return L"Failed to open file for reading: " + utils::pathToWide(path);
}

std::wstring failedToOpen(const fs::path& path)
{
    return L"Failed to open file: " + utils::pathToWide(path);
}

std::wstring failedToReset(const fs::path& path)
{
    return L"Failed to reset file: " + utils::pathToWide(path);
}

std::wstring networkError(const fs::path& path)
{
    return L"Network error during file verification: " + utils::pathToWide(path);
}

}  // namespace download_text

namespace {

// What one write takes from the reply at most.
constexpr qint64 kChunkBytes = 256 * 1024;

// Downloads one file into its new, empty local file, verifies it and counts
// it down; reports on failure. Runs on one pool thread.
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
        // One manager per pool thread, so that its connections and TLS
        // sessions serve every later download of this thread. Never
        // destroyed: pool threads live until the process ends.
        static thread_local auto* manager = new QNetworkAccessManager;
        // The idle limit and the low-speed guard (transfer_policy.h) end a
        // stalled or trickling transfer with errorOccurred, which reports.
        QNetworkReply* reply = startFileTransfer(*manager, record.url);

        QObject::connect(
            reply, &QNetworkReply::readyRead, reply, [this, reply] { write(*reply); },
            Qt::DirectConnection);
        QObject::connect(
            reply, &QNetworkReply::finished, reply, [this, reply, &loop] { verify(*reply, loop); },
            Qt::DirectConnection);
        QObject::connect(
            reply, &QNetworkReply::errorOccurred, reply,
            [this] { fail(download_text::networkError(path)); }, Qt::DirectConnection);

        loop.exec();
    }

private:
    void write(QNetworkReply& reply) const
    {
        // One buffer a pool thread, rather than a new array for every chunk.
        static thread_local std::vector<char> buffer(static_cast<std::size_t>(kChunkBytes));
        for (qint64 count = reply.read(buffer.data(), kChunkBytes); count > 0;
             count = reply.read(buffer.data(), kChunkBytes)) {
            // A full disk ends the run now, not when the host stops sending.
            if (file->write(buffer.data(), count) != count) {
                fail(utils::verificationFailed(utils::pathToWide(path)));
            }
        }
    }

    void verify(QNetworkReply& reply, QEventLoop& loop) const
    {
        if (!file->seek(0) || !utils::hashMatches(*file, record.md5)) {
            fail(utils::verificationFailed(utils::pathToWide(path)));
        }
        file->close();
        reply.deleteLater();
        done->count_down();
        loop.quit();
    }

    // Reports, after removing what the file holds: a failed run leaves no
    // garbage of a bad body's size behind (a host may send far more than the
    // file should hold), and the next start downloads the file anyway.
    [[noreturn]] void fail(const std::wstring& text) const
    {
        file->close();
        std::error_code ignored;
        fs::remove(path, ignored);
        bootstrapper->report(text);
    }

    Bootstrapper* bootstrapper;
    QSharedPointer<QFile> file;
    fs::path path;
    JvmFile record;
    CountdownEvent* done;
};

// True when path is a plain file with the expected digest. Only a plain file
// is read: a link or special file left at a listed path is never followed or
// opened (a pipe would block the read).
bool isIntact(Bootstrapper& bootstrapper, const fs::path& path, const JvmFile& file)
{
    std::error_code error;
    const fs::file_status status = fs::symlink_status(path, error);
    const bool missing = status.type() == fs::file_type::not_found;
    if ((error && !missing) || fs::is_directory(status)) {
        bootstrapper.report(download_text::failedToOpenForReading(path));
    }
    if (!fs::is_regular_file(status)) {
        return false;
    }
    QFile existing(utils::pathToQString(path));
    if (!existing.open(QIODevice::ReadOnly)) {
        bootstrapper.report(download_text::failedToOpenForReading(path));
    }
    return utils::hashMatches(existing, file.md5);
}

// Puts a new, empty file at path, opened for the download. Never an
// in-place reset: emptying the old file would write through a hard link into
// a file outside the runtime folder. The new file is empty before its
// download starts, so a run that ends half-way leaves a file that fails its
// check next time.
QSharedPointer<QFile> freshFile(Bootstrapper& bootstrapper, const fs::path& path)
{
    std::error_code error;
    fs::remove(path, error);  // nothing there is fine
    if (error) {
        bootstrapper.report(download_text::failedToReset(path));
    }
    auto handle = QSharedPointer<QFile>::create(utils::pathToQString(path));
    // NewOnly (O_EXCL) creates the file itself and never follows a link.
    if (!handle->open(QIODevice::ReadWrite | QIODevice::NewOnly)) {
        bootstrapper.report(download_text::failedToOpen(path));
    }
    return handle;
}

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

    if (isIntact(bootstrapper, path, file)) {
        done.count_down();
        return;
    }
    pool.execute(DownloadTask(bootstrapper, freshFile(bootstrapper, path), path, file, done));
}
