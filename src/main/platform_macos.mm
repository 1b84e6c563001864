#include "bootstrapper/runtime_launch.h"
#include "main/platform.h"

#include <objc/message.h>
#include <objc/runtime.h>

// macOS: Qt's Core Foundation dispatcher needs no choice, but two things do.
// The system's own xattr, by its path: from a Terminal, an xattr installed
// with pip can come first on PATH, and it takes other options. And App Nap:
// a Mac throttles the timers, network I/O and priority of an app whose
// windows are all covered, so a first install behind other windows would
// crawl; a user-initiated activity, held until the process ends, keeps the
// app out of it (idle system sleep stays allowed).
//
// Written against the Objective-C runtime's C interface, not Foundation's
// headers, which the Linux cross-compile check has no copy of; the messages
// are NSProcessInfo's and NSString's.
namespace {

// NSActivityUserInitiatedAllowingIdleSystemSleep (NSProcessInfo.h):
// NSActivityUserInitiated without NSActivityIdleSystemSleepDisabled.
constexpr unsigned long long kUserInitiated = 0x00FFFFFFULL;
constexpr unsigned long long kIdleSystemSleepDisabled = 1ULL << 20;
constexpr unsigned long long kUserInitiatedAllowingIdleSystemSleep =
    kUserInitiated & ~kIdleSystemSleepDisabled;

template <typename Result, typename... Arguments>
Result send(id receiver, const char* selector, Arguments... arguments)
{
    using Message = Result (*)(id, SEL, Arguments...);
    return reinterpret_cast<Message>(objc_msgSend)(receiver, sel_registerName(selector),
                                                   arguments...);
}

id classNamed(const char* name)
{
    return reinterpret_cast<id>(objc_getClass(name));
}

void holdUserInitiatedActivity()
{
    @autoreleasepool {
        id processInfo = send<id>(classNamed("NSProcessInfo"), "processInfo");
        id reason = send<id>(classNamed("NSString"),
                             "stringWithUTF8String:", "Installing and starting the runtime");
        id activity = send<id>(processInfo, "beginActivityWithOptions:reason:",
                               kUserInitiatedAllowingIdleSystemSleep, reason);
        // Retained and never ended: it lasts as long as the process.
        send<id>(activity, "retain");
    }
}

}  // namespace

void preparePlatform()
{
    useQuarantineTool("/usr/bin/xattr");
    holdUserInitiatedActivity();
}
