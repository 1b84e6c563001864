#include "bootstrapper/bootstrapper.h"

#include "bootstrapper/countdown_event.h"
#include "bootstrapper/download_task.h"
#include "bootstrapper/install_lock.h"
#include "bootstrapper/manifest.h"
#include "bootstrapper/network_helper.h"
#include "bootstrapper/runtime_launch.h"
#include "thread_pool/thread_pool.h"
#include "utils/install_root.h"
#include "utils/messages.h"
#include "utils/open_files.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QThread>

#include <algorithm>

namespace fs = std::filesystem;

namespace {

bool isLink(const fs::path& path)
{
    std::error_code error;
    return fs::is_symlink(fs::symlink_status(path, error));
}

}  // namespace

void Bootstrapper::bootstrap()
{
    // Gives this plain thread its event dispatcher before any QObject needs it.
    QEventLoop dispatcherAnchor;
    auto* manager = new QNetworkAccessManager;  // lives until the process ends

    // Every file that waits for its download is held open until it ends.
    utils::raiseOpenFileLimit();

    const fs::path installRoot = utils::getHomeDir();
    const char* platformKey = utils::getJdk();
    const fs::path runtimeDir = installRoot / "runtime";

    const QByteArray manifestText = downloadManifest(*this, *manager);

    auto manifest = readManifest(manifestText, platformKey, runtimeDir);
    if (auto* error = std::get_if<std::wstring>(&manifest)) {
        report(*error);
    }
    auto& [files, directories] = std::get<RuntimeManifest>(manifest);
    directories.insert(runtimeDir);

    std::error_code ec;
    // A link in the runtime folder's place is replaced under the lock, below.
    if (!isLink(runtimeDir) && !fs::is_directory(runtimeDir, ec)) {
        fs::create_directories(runtimeDir, ec);
        if (!fs::is_directory(runtimeDir, ec)) {
            report(utils::translation(utils::RootDirectoryError));
        }
    }

    // A second bootstrapper on this install root waits here until the first
    // has ended, so neither removes or rewrites the other's files.
    if (const std::error_code error = lockInstallRoot(installRoot)) {
        report(error);
    }

    // The runtime folder is ours entirely, so a link in its place goes (never
    // what it leads to) and a real folder takes its place: every later step
    // would otherwise delete and write in the link's target, outside.
    if (isLink(runtimeDir)) {
        fs::remove(runtimeDir, ec);
        if (ec || !fs::create_directory(runtimeDir, ec) || ec) {
            report(utils::translation(utils::RootDirectoryError));
        }
    }

    deleteForeignFiles(runtimeDir, files, directories);

    update(utils::translation(utils::DownloadingFiles));

    auto* pool = new ThreadPool(std::min(4, QThread::idealThreadCount()));
    auto* done = new CountdownEvent(files.size());
    for (const auto& [path, file] : files) {
        prepareFile(*this, *pool, *done, path, file);
    }
    done->wait();
    blockInError();

    launchRuntime(*this, installRoot, runtimeDir);
}
