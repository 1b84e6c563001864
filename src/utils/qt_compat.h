#pragma once

#include <QNetworkRequest>
#include <QProcess>
#include <QtGlobal>

#include <functional>
#include <utility>

// What Qt 5.15 and Qt 6 spell or default differently in the engine, so that
// the same sources do the same under both (the build picks one:
// VQN_QT_MAJOR); the window's share is in bootstrap_frame/qt_gui_compat.h.
// The rest of the code never tests QT_VERSION. Any thread unless noted.
namespace qt_compat {

// A QProcess that runs childSetup in the child, between fork and exec, after
// Qt has set up the child's channels and working folder (Qt 5: an override
// of setupChildProcess; Qt 6 removed it for setChildProcessModifier).
// childSetup must be async-signal-safe. Use it from the thread it lives on.
class ChildSetupProcess : public QProcess {
public:
    explicit ChildSetupProcess(std::function<void()> childSetup)
#if QT_VERSION_MAJOR >= 6
    {
        setChildProcessModifier(childSetup);
    }
#else
        : setup(std::move(childSetup))
    {
    }

protected:
    void setupChildProcess() override
    {
        setup();
    }

private:
    std::function<void()> setup;
#endif
};

// Keeps Qt 5's default on a request: Qt 6 (from 6.2) fails a compressed
// reply that, past 10 MiB, has inflated more than 40-fold (gzip). The
// program's own limit on what a reply may become then holds alike under
// both. Left as it is: Qt 6 also offers br and zstd encodings; the reply
// arrives decoded either way.
inline void takeAnyDecompressedSize(QNetworkRequest& request)
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 2, 0)
    request.setDecompressedSafetyCheckThreshold(-1);
#else
    Q_UNUSED(request)
#endif
}

}  // namespace qt_compat
