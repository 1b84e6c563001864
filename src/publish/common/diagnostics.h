#pragma once

#include <QString>

#include <string>

// How the tool shows names and reports problems: one line per problem on
// standard error, "vellquarn-publish: <path or host>: <reason>". Pure
// functions; any thread.
namespace publish {

inline constexpr char kProgramName[] = "vellquarn-publish";

// Exit statuses of every command.
enum ExitStatus : int {
    kExitOk = 0,
    kExitCheckFailed = 1,  // the tree, hosts or manifests fail the check
    kExitUsageOrIo = 2,
};

// One problem with one thing: a path, a host or a pair of paths.
struct Problem {
    QString subject;
    QString reason;
};

// "vellquarn-publish: <subject>: <reason>" plus a newline, as UTF-8.
std::string problemLine(const Problem& problem);
// "vellquarn-publish: <text>" plus a newline, for usage errors.
std::string usageLine(const QString& text);

// A name as raw bytes, shown as UTF-8 text on one line: bytes that are not
// valid UTF-8 and control characters appear as \xNN, a backslash as \\.
QString displayName(const std::string& bytes);

// Message text for a failed system call: strerror's text for errno.
QString systemErrorText(int errorNumber);

}  // namespace publish
