#include "gui_bootstrapper/gui_bootstrapper.h"
#include "utils/launcher_wait.h"
#include "utils/messages.h"

namespace {
void setupLogging() {}
}  // namespace

int main(int argc, char** argv)
{
    setupLogging();
    utils::waitForLauncher();
    utils::init_locale();
    GuiBootstrapper bootstrapper{};
    return bootstrapper.launch(argc, argv);
}
