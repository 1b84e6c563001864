#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// Which platform a program file runs on, from its first bytes: enough to tell
// that a runtime's bin/java would not start on the clients of a platform key.
// Pure functions; any thread.
namespace publish {

// How much of a file's start the check reads: a universal binary's table of
// architectures fits well within it.
inline constexpr int kExecutableHeadSize = 4096;

// What the file is ("an ELF executable for x86-64") when it is an executable
// that cannot run on the platform's clients; nothing when it can (for
// "osx-x64": a Mach-O x86-64 executable, a universal binary that holds one,
// or a "#!" script) and when it is no executable format known here.
std::optional<QString> foreignExecutable(const QByteArray& head, const char* platformKey);

}  // namespace publish
