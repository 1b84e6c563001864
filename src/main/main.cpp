#include "gui_bootstrapper/gui_bootstrapper.h"
#include "main/platform.h"
#include "utils/launcher_wait.h"
#include "utils/messages.h"
#include "utils/process_exit.h"

namespace {
void setupLogging()
{
}
}  // namespace

int main(int argc, char** argv)
{
    setupLogging();
    preparePlatform();
    utils::waitForLauncher();
    utils::init_locale();
    GuiBootstrapper bootstrapper{};
    // The user quit while the worker and pool threads may still be at work:
    // leave as the reports do, without exit handlers or static destructors
    // running under their feet.
    utils::exitNow(bootstrapper.launch(argc, argv));
}
