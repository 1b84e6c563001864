#pragma once

#include "publish/common/result.h"

#include <QString>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

// The command line: subcommands, their options and their help texts. Pure
// functions; any thread.
namespace publish {

enum class Command { Manifest, Lint, Diff, Check, Prune };

// check --only: which content host alone.
enum class CheckedHost { Primary, Fallback };

struct Options {
    std::optional<Command> command;  // none: the overview was asked for
    bool help = false;
    bool version = false;  // --version: the version and the build's hosts

    // manifest and lint
    std::string runtimeDir;  // as given: the bytes of the path
    bool followLinks = false;
    bool allowForeignBinaries = false;
    bool nfd = false;
    // manifest
    QString baseUrl;
    std::optional<std::string> into;
    std::optional<std::string> objects;  // and prune
    std::string output;
    bool replacePlatforms = false;
    // diff
    std::string oldManifest;
    std::string newManifest;
    // check
    QString primaryHost;
    QString fallbackHost;
    bool allowSkew = false;
    std::optional<std::string> caFile;
    std::optional<CheckedHost> only;  // none: both
    bool json = false;
    // prune
    std::vector<std::string> manifests;
    bool dryRun = false;
    std::chrono::seconds keepNewerThan{std::chrono::hours(24)};  // 0: none
    QString keepNewerThanText = QStringLiteral("1d");
};

struct UsageError {
    QString text;  // one line, without the program's name
};

// args: the arguments after the program's name. Hosts default to the build's.
Result<Options, UsageError> parseCommandLine(const std::vector<std::string>& args);

namespace usage_text {
QString overview();
QString help(Command command);
QString version();
QString noCommand();
QString unknownCommand(const QString& name);
QString unknownOption(const QString& command, const QString& option);
QString missingValue(const QString& command, const QString& option);
QString repeatedOption(const QString& command, const QString& option);
QString missingOption(const QString& command, const QString& option);
QString operandCount(const QString& command, const QString& operands);
QString badValue(const QString& command, const QString& option, const QString& value,
                 const QString& reason);
QString notTogether(const QString& command, const QString& option, const QString& other);
}  // namespace usage_text

}  // namespace publish
