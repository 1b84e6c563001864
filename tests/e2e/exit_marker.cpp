// Preloaded into the program by the tests: creates the file named by
// VQN_EXIT_MARKER when exit handlers run, which an immediate exit skips.
#include <cstdlib>

#include <fcntl.h>
#include <unistd.h>

namespace {

[[gnu::destructor]] void markExitHandlers()
{
    if (const char* path = std::getenv("VQN_EXIT_MARKER")) {
        const int descriptor = ::open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (descriptor >= 0) {
            ::close(descriptor);
        }
    }
}

}  // namespace
