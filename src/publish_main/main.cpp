#include "publish/cli/commands.h"
#include "publish/cli/last_resort.h"

#include <QCoreApplication>

#include <openssl/crypto.h>
#include <unistd.h>

#include <iostream>
#include <string>
#include <vector>

namespace {

// Standard error carries the tool's own lines only, each naming a path or a
// host. What Qt has to say comes out of the tool's own checks anyway (a
// failed handshake is a "TLS:" row); its misuse is caught by the tests, which
// record Qt's messages.
void dropQtMessage(QtMsgType, const QMessageLogContext&, const QString&)
{
}

}  // namespace

int main(int argc, char** argv)
{
    // OpenSSL's own exit handler frees its global state while a thread Qt's
    // network access ended may still be freeing its per-thread state (Qt
    // waits for its threads to finish their work, not to exit): now and then
    // a double free as the tool exits. The system frees it all anyway.
    OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
    qInstallMessageHandler(dropQtMessage);
    return publish::runGuarded(
        [&] {
            // Taken as bytes before Qt sees them: paths need not be text.
            const std::vector<std::string> args(argv + 1, argv + argc);
            QCoreApplication application(argc, argv);
            return publish::runCommandLine(args, std::cout, std::cerr,
                                           ::isatty(STDERR_FILENO) == 1);
        },
        std::cerr);
}
