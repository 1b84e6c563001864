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

// What a program file comes to on the platform's clients.
enum class ProgramFit {
    Starts,       // or the platform has no rule here
    Foreign,      // an executable for another platform
    CannotStart,  // no system starts it as it is: empty, cut short, no interpreter
    NoFormat,     // none the platform's loader knows: a program started as such fails
};

struct ProgramFormat {
    ProgramFit fit = ProgramFit::Starts;
    QString what;  // what the file is, unless it starts: "an ELF executable for x86-64"
};

// For "osx-x64": a Mach-O x86-64 executable, a universal binary that holds
// one, or a "#!" script with an interpreter starts, read as the Mach-O loader
// reads them; macOS's exec knows no other format. A platform with no rule
// here has nothing judged.
ProgramFormat programFormat(const QByteArray& head, const char* platformKey);

}  // namespace publish
