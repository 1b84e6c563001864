#include "bootstrapper/bootstrapper.h"

#include "bootstrapper/countdown_event.h"
#include "bootstrapper/download_task.h"
#include "bootstrapper/manifest.h"
#include "bootstrapper/network_helper.h"
#include "bootstrapper/runtime_launch.h"
#include "thread_pool/thread_pool.h"
#include "utils/install_root.h"
#include "utils/messages.h"
#include "utils/process_exit.h"
#include "utils/text.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace fs = std::filesystem;

void Bootstrapper::report(const std::wstring& text)
{
    if (errorReported.exchange(true)) {
        blockInError();
    }
    update(text);
    std::this_thread::sleep_for(std::chrono::seconds(5));
    utils::exitNow(1);
}

void Bootstrapper::report(const std::string& text)
{
    report(utils::fromUtf8(text));
}

void Bootstrapper::report(const std::error_code& error)
{
    report(error.message());
}

void Bootstrapper::report(const std::exception& error)
{
    report(std::string(error.what()));
}

void Bootstrapper::blockInError()
{
    if (!errorReported.load()) {
        return;
    }
    static std::mutex parkMutex;
    static std::condition_variable never;
    std::unique_lock<std::mutex> lock(parkMutex);
    never.wait(lock, [] { return false; });
}

void Bootstrapper::bootstrap()
{
    // Gives this plain thread its event dispatcher before any QObject needs it.
    QEventLoop dispatcherAnchor;
    auto* manager = new QNetworkAccessManager;  // lives until the process ends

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
    if (!fs::is_directory(runtimeDir, ec)) {
        fs::create_directories(runtimeDir, ec);
        if (!fs::is_directory(runtimeDir, ec)) {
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
