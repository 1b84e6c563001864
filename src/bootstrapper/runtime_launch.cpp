#include "bootstrapper/runtime_launch.h"

#include "bootstrapper/bootstrapper.h"
#include "bootstrapper/runtime_programs.h"
#include "utils/messages.h"
#include "utils/path_text.h"
#include "utils/process_exit.h"
#include "utils/qt_compat.h"

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <csignal>
#include <iostream>
#include <limits>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>

namespace fs = std::filesystem;

namespace launch_text {

std::wstring quarantineFailed()
{
    return L"Failed to remove quarantine attributes";
}

std::wstring startFailed()
{
    return L"Failed to start process";
}

std::wstring startFailed(const QString& reason)
{
    return startFailed() + L": " + reason.toStdWString();
}

}  // namespace launch_text

namespace {

const char* g_quarantineTool = "xattr";

constexpr int kQuarantineLimitMs = 30000;
constexpr int kInputLimitMs = 30000;
constexpr fs::perms kExecutable = fs::perms::owner_all | fs::perms::group_read |
                                  fs::perms::group_exec | fs::perms::others_read |
                                  fs::perms::others_exec;

int openDescriptorLimit()
{
    constexpr int kFallback = 1024;
    constexpr rlim_t kCap = 1 << 20;
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
        return kFallback;
    }
    return static_cast<int>(std::min(limit.rlim_cur, kCap));
}

// Every descriptor this process may hold above standard error, as poll()
// takes them; made before the fork, which may not allocate.
std::vector<pollfd> possibleDescriptors()
{
    std::vector<pollfd> descriptors;
    const int limit = openDescriptorLimit();
    for (int descriptor = 3; descriptor < limit; ++descriptor) {
        descriptors.push_back({descriptor, 0, 0});
    }
    return descriptors;
}

// Runs in the forked child, between fork and exec: async-signal-safe calls
// only. The runtime gets no descriptor of ours but its standard input,
// output and error: QProcess passes on every descriptor not marked
// close-on-exec, among them any this process inherited itself. Marked
// rather than closed, so that Qt's own close-on-exec pipe still tells the
// parent whether exec succeeded.
void prepareRuntimeChild(std::vector<pollfd>& descriptors)
{
    // One poll() tells which are open (the others come back POLLNVAL), so
    // only those take a call each: a call for every possible descriptor took
    // 20 to 40 ms at a limit of 20,000. Should poll refuse, all are tried.
    const bool polled = ::poll(descriptors.data(), static_cast<nfds_t>(descriptors.size()), 0) >= 0;
    for (const pollfd& entry : descriptors) {
        if (polled && (entry.revents & POLLNVAL) != 0) {
            continue;
        }
        const int flags = ::fcntl(entry.fd, F_GETFD);
        if (flags >= 0 && (flags & FD_CLOEXEC) == 0) {
            ::fcntl(entry.fd, F_SETFD, flags | FD_CLOEXEC);
        }
    }
    // The runtime starts with the default, whatever this process set.
    std::signal(SIGPIPE, SIG_DFL);
}

void makeExecutable(Bootstrapper& bootstrapper, const fs::path& runtimeDir)
{
    std::error_code error;
    fs::permissions(runtimeDir / runtime_programs::kJava, kExecutable, fs::perm_options::replace,
                    error);
    if (error) {
        bootstrapper.report(error);
    }
    const fs::path spawnHelper = runtimeDir / runtime_programs::kSpawnHelper;
    const bool hasSpawnHelper = fs::exists(spawnHelper, error);
    if (error) {
        bootstrapper.report(error);
    }
    if (hasSpawnHelper) {
        fs::permissions(spawnHelper, kExecutable, fs::perm_options::replace, error);
        if (error) {
            bootstrapper.report(error);
        }
    }
}

void clearQuarantine(Bootstrapper& bootstrapper, const fs::path& runtimeDir)
{
    // Never destroyed: the process ends while it exists.
    auto* xattr = new QProcess;
    const QString runtime = utils::pathToQString(runtimeDir);
    xattr->start(QString::fromUtf8(g_quarantineTool), {QStringLiteral("-rc"), runtime},
                 QIODevice::ReadWrite);
    if (!xattr->waitForFinished(kQuarantineLimitMs)) {
        bootstrapper.report(launch_text::quarantineFailed());
    }
    // The run goes on whatever the tool says, but a failure is written down.
    if (xattr->exitStatus() != QProcess::NormalExit || xattr->exitCode() != 0) {
        const QString how = xattr->exitStatus() == QProcess::NormalExit
                                ? QStringLiteral("exit status %1").arg(xattr->exitCode())
                                : QStringLiteral("crashed");
        const QByteArray said = xattr->readAllStandardError();
        // One write, so that the window's trace on the main thread cannot
        // land inside the line.
        const std::string line =
            std::string(g_quarantineTool) + " -rc " + runtime.toStdString() + ": " +
            how.toStdString() + ": " +
            QString::fromUtf8(said.constData(), said.size()).simplified().toStdString() + '\n';
        std::cerr << line << std::flush;
    }
}

}  // namespace

void useQuarantineTool(const char* program)
{
    g_quarantineTool = program;
}

void launchRuntime(Bootstrapper& bootstrapper, const fs::path& installRoot,
                   const fs::path& runtimeDir)
{
    makeExecutable(bootstrapper, runtimeDir);
    bootstrapper.update(utils::translation(utils::UpdatingPermissions));

    clearQuarantine(bootstrapper, runtimeDir);
    bootstrapper.update(utils::translation(utils::Launching));

    // A runtime that exits before reading its byte must end in a report,
    // not in this process's death by SIGPIPE.
    std::signal(SIGPIPE, SIG_IGN);

    // Never destroyed: destroying a running QProcess would kill the runtime.
    auto* java = new qt_compat::ChildSetupProcess(
        [descriptors = possibleDescriptors()]() mutable { prepareRuntimeChild(descriptors); });
    java->setProgram(utils::pathToQString(runtimeDir / runtime_programs::kJava));
    java->setArguments({QStringLiteral("java.lang.launcher.LauncherMain")});
    java->setWorkingDirectory(
        utils::pathToQString((runtimeDir / runtime_programs::kJava).parent_path()));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("VQN_BOOTSTRAPPER"), QCoreApplication::applicationFilePath());
    environment.insert(QStringLiteral("VQN_HOME"), utils::pathToQString(installRoot));
    java->setProcessEnvironment(environment);

    // Write-only: the runtime reads our pipe; its output goes to the null device.
    java->start(QIODevice::WriteOnly);
    if (!java->waitForStarted(std::numeric_limits<int>::max())) {
        bootstrapper.report(launch_text::startFailed(java->errorString()));
    }

    java->write(QByteArray(1, '\0'));
    if (!java->waitForBytesWritten(kInputLimitMs)) {
        java->terminate();
        bootstrapper.report(launch_text::startFailed());
    }
    java->closeWriteChannel();
    utils::exitNow(0);
}
