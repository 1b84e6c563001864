#include "gui_bootstrapper/gui_bootstrapper.h"

#include "bootstrap_frame/bootstrap_frame.h"
#include "bootstrap_frame/qt_gui_compat.h"
#include "utils/messages.h"
#include "utils/stack_thread.h"

#include <QApplication>

namespace {
BootstrapFrame* bootstrap_frame = nullptr;
}  // namespace

int GuiBootstrapper::launch(int argc, char** argv)
{
    qt_compat::useQt6HighDpiScaling();
    QApplication application(argc, argv);

    bootstrap_frame = new BootstrapFrame;  // lives until the process ends
    const Qt::WindowFlags flags = bootstrap_frame->windowFlags();
    // Bring the window in front of other applications once, without keeping
    // it on top afterwards.
    bootstrap_frame->setWindowFlags(flags | Qt::WindowStaysOnTopHint);
    bootstrap_frame->show();
    bootstrap_frame->activateWindow();
    bootstrap_frame->setWindowFlags(flags);
    bootstrap_frame->update(utils::translation(utils::WaitingForData));

    utils::StackThread([this] { reportExceptions([this] { bootstrap(); }); }).detach();

    return QApplication::exec();
}

void GuiBootstrapper::update(const std::wstring& text)
{
    bootstrap_frame->update(text);
}
