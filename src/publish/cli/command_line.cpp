#include "publish/cli/command_line.h"

#include "bootstrapper/transfer_policy.h"
#include "build_config.h"
#include "build_version.h"
#include "publish/common/diagnostics.h"
#include "publish/hosts/host_syntax.h"
#include "publish/manifests/manifest_writer.h"
#include "publish/store/prune.h"

#include <algorithm>
#include <map>

namespace publish {

namespace usage_text {

QString overview()
{
    return QStringLiteral(
        "Usage: vellquarn-publish COMMAND [OPTIONS]\n"
        "       vellquarn-publish --version\n"
        "Prepares and checks what the content hosts serve to the Vellquarn bootstrapper.\n"
        "\n"
        "Commands:\n"
        "  manifest RUNTIME_DIR --base-url URL -o OUT.json   write the runtime manifest\n"
        "  lint RUNTIME_DIR                                 check a runtime tree\n"
        "  diff OLD.json NEW.json                           what an update downloads\n"
        "  check [--primary HOST] [--fallback HOST]         check the content hosts\n"
        "  prune --objects DIR MANIFEST...                  remove objects no manifest uses\n"
        "\n"
        "'vellquarn-publish COMMAND --help' describes a command. --version prints the\n"
        "version and the content hosts the tool was built for (those of its client).\n"
        "Exit status: 0 ok, 1 the tree, manifests or hosts fail the check,\n"
        "2 usage or I/O error.\n");
}

QString help(Command command)
{
    switch (command) {
        case Command::Manifest:
            return QStringLiteral(
                "Usage: vellquarn-publish manifest RUNTIME_DIR --base-url URL\n"
                "         [--into EXISTING.json | --replace-platforms] [--objects DIR]\n"
                "         [--follow-links] [--nfd] [--allow-foreign-binaries] -o OUT.json\n"
                "Writes the manifest of the runtime folder for the platform osx-x64: every\n"
                "folder, and every file with its MD5, size and URL. The tree is linted first\n"
                "(see 'vellquarn-publish lint --help'): nothing is written if it has errors;\n"
                "warnings are listed and the manifest is written.\n"
                "\n"
                "  --base-url URL    https URL the files are served under; each file's URL is\n"
                "                    URL + its path, each name percent-encoded. Name the\n"
                "                    primary host (the fallback host is refused): the\n"
                "                    bootstrapper rewrites it for the fallback\n"
                "  --into FILE       keep the other platforms of this manifest (read as\n"
                "                    'diff' reads one)\n"
                "  --replace-platforms\n"
                "                    write over OUT.json although it holds other platforms\n"
                "                    than osx-x64, dropping them (without it or --into,\n"
                "                    that is refused)\n"
                "  --objects DIR     also store each file as DIR/ab/abcdef... (its MD5) and\n"
                "                    point its URL at URL + ab/abcdef... ; intact objects\n"
                "                    already there are kept, and a symbolic link in DIR is\n"
                "                    replaced, never followed (DIR must not be one)\n"
                "  --follow-links    publish a symbolic link's target as a plain file or\n"
                "                    folder (a target outside the tree is refused)\n"
                "  --nfd             publish every name decomposed (NFD), as macOS's HFS+\n"
                "                    volumes store it; each URL keeps the name as it lies in\n"
                "                    the tree\n"
                "  --allow-foreign-binaries\n"
                "                    publish a bin/java or lib/jspawnhelper built for another\n"
                "                    platform (a test tree), with a warning\n"
                "  -o, --output FILE the manifest to write (replaced atomically)\n"
                "\n"
                "Exit status: 0 written, 1 the tree fails the lint or the --into manifest\n"
                "is unusable, 2 usage or I/O error (writing over other platforms without\n"
                "--into or --replace-platforms is a usage error).\n");
        case Command::Lint:
            return QStringLiteral(
                "Usage: vellquarn-publish lint RUNTIME_DIR [--follow-links] [--nfd]\n"
                "         [--allow-foreign-binaries]\n"
                "Lists every path of the tree that would hurt a client. Errors:\n"
                "  names in one folder equal ignoring letter case or Unicode normalisation,\n"
                "  names that are not valid UTF-8 or that the bootstrapper refuses,\n"
                "  symbolic links (with --follow-links: links leading outside the tree,\n"
                "  nowhere, or into a loop), pipes, sockets and devices,\n"
                "  a missing or non-executable bin/java, and a bin/java or lib/jspawnhelper\n"
                "  that is an executable of another platform (osx-x64 wants Mach-O x86-64,\n"
                "  or a universal binary holding it; a #! script passes) or that cannot\n"
                "  start at all (empty, a Mach-O header or universal table cut short, a #!\n"
                "  line without an interpreter, a bin/java of none of these formats; not\n"
                "  softened by --allow-foreign-binaries).\n"
                "Warnings, for what clients will not reproduce:\n"
                "  executables other than bin/java and lib/jspawnhelper, empty folders,\n"
                "  and names not decomposed (NFD), unless --nfd.\n"
                "The options are those of 'vellquarn-publish manifest'.\n"
                "\n"
                "Exit status: 0 no errors (warnings may be listed), 1 errors listed,\n"
                "2 usage or I/O error.\n");
        case Command::Diff:
            return QStringLiteral(
                "Usage: vellquarn-publish diff OLD.json NEW.json\n"
                "Lists the osx-x64 files added, changed (digest differs) and removed, and the\n"
                "bytes an up-to-date install of OLD downloads to reach NEW; then each other\n"
                "platform added, removed or changed, in one line. Both must hold osx-x64.\n"
                "Every platform is read as a client reads its own, and more strictly: the\n"
                "first thing wrong makes the manifest unusable, and one line names the file\n"
                "and the place in it (osx-x64/bin/java: ...). MB are millions of bytes.\n"
                "\n"
                "Exit status: 0 listed, 1 a manifest is unusable, 2 usage or I/O error.\n");
        case Command::Check:
            return QStringLiteral(
                       "Usage: vellquarn-publish check [--primary HOST] [--fallback HOST]\n"
                       "         [--only primary|fallback] [--allow-skew] [--ca FILE] [--json]\n"
                       "Asks each content host for the manifest and every file, as the\n"
                       "bootstrapper would (HTTPS, its User-Agent, redirects not followed, its\n"
                       "time limits: %3 s for the manifest, a file cut off after %4 s without\n"
                       "a byte or with fewer than %5 bytes in %6 s), four files at a time,\n"
                       "and checks each file's size and MD5. The fallback's manifest has the\n"
                       "primary host's name replaced by the fallback's, as the bootstrapper\n"
                       "does, and must list the same files as the primary's: a client on the\n"
                       "fallback would otherwise get another runtime. A manifest whose file\n"
                       "URLs name no host checked fails that host (the primary's: the rewrite\n"
                       "would change nothing; the fallback's files are then not asked for).\n"
                       "Each request also carries the header Vellquarn-Check: 1, which the\n"
                       "shipped nginx configuration logs as check=1.\n"
                       "Standard error: hosts that cannot be reached, headers a cache would\n"
                       "act on (warnings and notes), then the table of failures (HOST, PATH,\n"
                       "REASON, URL); standard output: a summary per host.\n"
                       "\n"
                       "  --primary HOST    default %1\n"
                       "  --fallback HOST   default %2; never the primary (letter case and\n"
                       "                    a port 443 spelled out make no other host)\n"
                       "  --only primary|fallback\n"
                       "                    check that host alone: no release is compared,\n"
                       "                    and its verdict alone is the exit status\n"
                       "  --allow-skew      a fallback serving another release than the primary\n"
                       "                    does not fail the check (a rollout in progress)\n"
                       "  --ca FILE         also trust the certificate authorities in FILE\n"
                       "                    (PEM or DER), for this run only: a staging host's\n"
                       "                    private CA; a certificate that is no authority (a\n"
                       "                    host's own) is refused\n"
                       "  --json            standard output: one JSON document (each host's\n"
                       "                    figures, failures, unreachable URL hosts, skew,\n"
                       "                    warnings and notes, and the exit status) in place\n"
                       "                    of the summaries; standard error as without it\n"
                       "HOST is a host name, optionally with :port.\n"
                       "\n"
                       "Exit status: 0 the hosts checked serve a complete, intact runtime, and\n"
                       "the same one, 1 they do not, 2 usage error or an unusable --ca file\n"
                       "(no JSON document then).\n")
                .arg(QLatin1String(config::kPrimaryHost), QLatin1String(config::kFallbackHost))
                .arg(kTransferLimits.manifestMs / 1000)
                .arg(kTransferLimits.fileIdleMs / 1000)
                .arg(kTransferLimits.lowSpeedBytes)
                .arg(kTransferLimits.lowSpeedWindowMs / 1000);
        case Command::Prune:
            return QStringLiteral(
                "Usage: vellquarn-publish prune --objects DIR [--dry-run]\n"
                "         [--keep-newer-than AGE] MANIFEST...\n"
                "Removes from the object store DIR (written by 'manifest --objects') every\n"
                "object that none of the manifests lists, in any platform, unless it was\n"
                "written within AGE. Give every manifest still served, and do not run it\n"
                "while 'manifest --objects' writes into DIR. Only regular files and symbolic\n"
                "links named as objects (ab/abcdef..., their MD5) count and are removed (a\n"
                "link goes, never what it leads to); anything else in DIR is left alone,\n"
                "links are never followed, and nothing outside DIR is touched. Nothing is\n"
                "removed when a manifest cannot be read, is unusable (as 'diff' reads it),\n"
                "lists no file, or shares no object with DIR, when DIR holds no object at\n"
                "all (is it the store?), nor when a folder of DIR cannot be read.\n"
                "Prints each object removed, then a summary.\n"
                "\n"
                "  --objects DIR     the object store (not itself a symbolic link, however\n"
                "                    named: DIR/ and DIR/. are DIR)\n"
                "  --dry-run         only list what would be removed\n"
                "  --keep-newer-than AGE\n"
                "                    keep every object modified within AGE, listed or not:\n"
                "                    a client may still be installing the release before,\n"
                "                    or a manifest run storing the next one. 90m, 12h, 1d,\n"
                "                    or 0 for none; default 1d\n"
                "\n"
                "Exit status: 0 removed (or listed), 1 a manifest is unusable or names\n"
                "no object of DIR, or DIR holds no object (nothing removed), 2 usage or\n"
                "I/O error (DIR or a folder of it unreadable: nothing removed).\n");
    }
    return QString();
}

QString version()
{
    // The hosts tell which client's hosts the tool was built for; the
    // token it was built with stays unsaid.
    return QStringLiteral(
               "vellquarn-publish %1\n"
               "primary host: %2\n"
               "fallback host: %3\n")
        .arg(QLatin1String(config::kVersion), QLatin1String(config::kPrimaryHost),
             QLatin1String(config::kFallbackHost));
}

QString noCommand()
{
    return QStringLiteral("no command given (see vellquarn-publish --help)");
}

QString unknownCommand(const QString& name)
{
    return QStringLiteral("unknown command '%1' (see vellquarn-publish --help)").arg(name);
}

QString unknownOption(const QString& command, const QString& option)
{
    return QStringLiteral("%1: unknown option '%2' (see vellquarn-publish %1 --help)")
        .arg(command, option);
}

QString missingValue(const QString& command, const QString& option)
{
    return QStringLiteral("%1: %2 needs a value").arg(command, option);
}

QString repeatedOption(const QString& command, const QString& option)
{
    return QStringLiteral("%1: %2 given twice").arg(command, option);
}

QString missingOption(const QString& command, const QString& option)
{
    return QStringLiteral("%1: %2 is required (see vellquarn-publish %1 --help)")
        .arg(command, option);
}

QString operandCount(const QString& command, const QString& operands)
{
    return QStringLiteral("%1: takes %2 (see vellquarn-publish %1 --help)").arg(command, operands);
}

QString badValue(const QString& command, const QString& option, const QString& value,
                 const QString& reason)
{
    return QStringLiteral("%1: %2 %3: %4").arg(command, option, value, reason);
}

QString notTogether(const QString& command, const QString& option, const QString& other)
{
    return QStringLiteral("%1: %2 has no use with %3 (see vellquarn-publish %1 --help)")
        .arg(command, option, other);
}

}  // namespace usage_text

namespace {

struct OptionSyntax {
    const char* name;
    const char* alias;  // or null
    bool takesValue;
};

struct CommandSyntax {
    Command command;
    std::vector<OptionSyntax> options;
    int operands;
    const char* operandText;
    bool moreOperands = false;  // operands is the least
};

const std::map<std::string, CommandSyntax>& commands()
{
    static const std::map<std::string, CommandSyntax> table{
        {"manifest",
         {Command::Manifest,
          {{"--base-url", nullptr, true},
           {"--into", nullptr, true},
           {"--objects", nullptr, true},
           {"--follow-links", nullptr, false},
           {"--nfd", nullptr, false},
           {"--allow-foreign-binaries", nullptr, false},
           {"--replace-platforms", nullptr, false},
           {"--output", "-o", true}},
          1,
          "one RUNTIME_DIR"}},
        {"lint",
         {Command::Lint,
          {{"--follow-links", nullptr, false},
           {"--nfd", nullptr, false},
           {"--allow-foreign-binaries", nullptr, false}},
          1,
          "one RUNTIME_DIR"}},
        {"diff", {Command::Diff, {}, 2, "OLD.json and NEW.json"}},
        {"check",
         {Command::Check,
          {{"--primary", nullptr, true},
           {"--fallback", nullptr, true},
           {"--allow-skew", nullptr, false},
           {"--ca", nullptr, true},
           {"--only", nullptr, true},
           {"--json", nullptr, false}},
          0,
          "no operands"}},
        {"prune",
         {Command::Prune,
          {{"--objects", nullptr, true},
           {"--dry-run", nullptr, false},
           {"--keep-newer-than", nullptr, true}},
          1,
          "one MANIFEST or more",
          true}},
    };
    return table;
}

QString text(const std::string& bytes)
{
    return displayName(bytes);
}

// "90m", "12h", "1d", or "0": a whole number of minutes, hours or days.
std::optional<std::chrono::seconds> parseAge(const std::string& age)
{
    if (age == "0") {
        return std::chrono::seconds(0);
    }
    constexpr std::size_t kMostDigits = 9;  // a billion days still fits
    if (age.size() < 2 || age.size() > kMostDigits + 1) {
        return std::nullopt;
    }
    const std::map<char, std::chrono::seconds> units{{'m', std::chrono::minutes(1)},
                                                     {'h', std::chrono::hours(1)},
                                                     {'d', std::chrono::hours(24)}};
    const auto unit = units.find(age.back());
    const std::string digits = age.substr(0, age.size() - 1);
    if (unit == units.end() ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    return std::stoll(digits) * unit->second;
}

}  // namespace

Result<Options, UsageError> parseCommandLine(const std::vector<std::string>& args)
{
    Options options;
    if (args.empty()) {
        return UsageError{usage_text::noCommand()};
    }
    if (args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
        options.help = true;
        return options;
    }
    if (args[0] == "--version") {
        options.version = true;
        return options;
    }
    const auto found = commands().find(args[0]);
    if (found == commands().end()) {
        return UsageError{usage_text::unknownCommand(text(args[0]))};
    }
    const QString name = QString::fromStdString(args[0]);
    const CommandSyntax& syntax = found->second;
    options.command = syntax.command;
    // Asking for help never fails, whatever else the line holds.
    for (std::size_t i = 1; i < args.size() && args[i] != "--"; ++i) {
        if (args[i] == "--help" || args[i] == "-h") {
            options.help = true;
            return options;
        }
    }

    std::map<std::string, std::string> values;  // by the option's long name
    std::vector<std::string> operands;
    bool optionsEnded = false;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
            operands.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        const std::size_t equals = arg.find('=');
        const std::string key = arg.substr(0, equals);
        const OptionSyntax* option = nullptr;
        for (const OptionSyntax& candidate : syntax.options) {
            if (key == candidate.name || (candidate.alias != nullptr && key == candidate.alias)) {
                option = &candidate;
            }
        }
        if (option == nullptr || (!option->takesValue && equals != std::string::npos)) {
            return UsageError{usage_text::unknownOption(name, text(arg))};
        }
        std::string value;
        if (option->takesValue) {
            if (equals != std::string::npos) {
                value = arg.substr(equals + 1);
            } else if (i + 1 < args.size()) {
                value = args[++i];
            } else {
                return UsageError{usage_text::missingValue(name, text(key))};
            }
        }
        if (!values.emplace(option->name, value).second) {
            return UsageError{usage_text::repeatedOption(name, QLatin1String(option->name))};
        }
    }
    if (operands.size() != static_cast<std::size_t>(syntax.operands) &&
        !(syntax.moreOperands && operands.size() > static_cast<std::size_t>(syntax.operands))) {
        return UsageError{usage_text::operandCount(name, QLatin1String(syntax.operandText))};
    }

    const auto value = [&values](const char* option) -> std::optional<std::string> {
        const auto it = values.find(option);
        return it == values.end() ? std::nullopt : std::optional<std::string>(it->second);
    };
    switch (syntax.command) {
        case Command::Manifest: {
            options.runtimeDir = operands[0];
            options.followLinks = value("--follow-links").has_value();
            options.nfd = value("--nfd").has_value();
            options.allowForeignBinaries = value("--allow-foreign-binaries").has_value();
            const auto baseUrl = value("--base-url");
            if (!baseUrl) {
                return UsageError{usage_text::missingOption(name, QStringLiteral("--base-url"))};
            }
            options.baseUrl = QString::fromStdString(*baseUrl);
            if (auto problem =
                    baseUrlProblem(options.baseUrl, QLatin1String(config::kFallbackHost))) {
                return UsageError{usage_text::badValue(name, QStringLiteral("--base-url"),
                                                       text(*baseUrl), *problem)};
            }
            const auto output = value("--output");
            if (!output || output->empty()) {
                return UsageError{usage_text::missingOption(name, QStringLiteral("-o"))};
            }
            options.output = *output;
            options.into = value("--into");
            options.objects = value("--objects");
            options.replacePlatforms = value("--replace-platforms").has_value();
            if (options.into && options.replacePlatforms) {
                return UsageError{name + QStringLiteral(": ") + manifest_text::replaceWithInto()};
            }
            break;
        }
        case Command::Lint:
            options.runtimeDir = operands[0];
            options.followLinks = value("--follow-links").has_value();
            options.nfd = value("--nfd").has_value();
            options.allowForeignBinaries = value("--allow-foreign-binaries").has_value();
            break;
        case Command::Prune: {
            const auto objects = value("--objects");
            if (!objects || objects->empty()) {
                return UsageError{usage_text::missingOption(name, QStringLiteral("--objects"))};
            }
            options.objects = objects;
            options.dryRun = value("--dry-run").has_value();
            options.manifests = operands;
            if (const auto age = value("--keep-newer-than")) {
                const auto parsed = parseAge(*age);
                if (!parsed) {
                    return UsageError{usage_text::badValue(name,
                                                           QStringLiteral("--keep-newer-than"),
                                                           text(*age), prune_text::notAnAge())};
                }
                options.keepNewerThan = *parsed;
                options.keepNewerThanText = text(*age);
            }
            break;
        }
        case Command::Diff:
            options.oldManifest = operands[0];
            options.newManifest = operands[1];
            break;
        case Command::Check: {
            options.primaryHost = QString::fromStdString(
                value("--primary").value_or(std::string(config::kPrimaryHost)));
            options.fallbackHost = QString::fromStdString(
                value("--fallback").value_or(std::string(config::kFallbackHost)));
            options.allowSkew = value("--allow-skew").has_value();
            options.caFile = value("--ca");
            for (const auto& [option, host] :
                 {std::pair{QStringLiteral("--primary"), options.primaryHost},
                  std::pair{QStringLiteral("--fallback"), options.fallbackHost}}) {
                if (!isValidHost(host)) {
                    return UsageError{
                        usage_text::badValue(name, option, host, check_text::invalidHost())};
                }
            }
            // The fallback compared with itself would pass as "the same
            // release".
            if (sameHost(options.primaryHost, options.fallbackHost)) {
                return UsageError{
                    usage_text::badValue(name, QStringLiteral("--fallback"), options.fallbackHost,
                                         check_text::sameAsPrimary(options.primaryHost))};
            }
            if (const auto only = value("--only")) {
                if (*only == "primary") {
                    options.only = CheckedHost::Primary;
                } else if (*only == "fallback") {
                    options.only = CheckedHost::Fallback;
                } else {
                    return UsageError{usage_text::badValue(name, QStringLiteral("--only"),
                                                           text(*only), check_text::onlyWhich())};
                }
                if (options.allowSkew) {
                    return UsageError{usage_text::notTogether(name, QStringLiteral("--allow-skew"),
                                                              QStringLiteral("--only"))};
                }
            }
            options.json = value("--json").has_value();
            break;
        }
    }
    return options;
}

}  // namespace publish
