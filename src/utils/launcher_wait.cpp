#include "utils/launcher_wait.h"

#include "utils/path_text.h"

#include <QByteArray>
#include <QtGlobal>

#include <chrono>
#include <filesystem>
#include <thread>

namespace fs = std::filesystem;

namespace utils {

void waitForLauncher()
{
    // The variable's bytes are the path's bytes: no decoding can fail here.
    const QByteArray value = qgetenv("VQN_BOOTSTRAPPER");
    if (value.isEmpty()) {
        return;
    }
    const fs::path path = utils::pathFromUtf8(value.toStdString());
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::error_code ec;
        fs::remove(path, ec);
        // A path whose state cannot be read counts as gone: it must never
        // hold start-up, and there is nothing more we could do about it.
        if (!fs::exists(path, ec) || ec) {
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace utils
