/*
 * Checks parseCommandLine against a table of argument lists. Each row either parses into Options
 * that its own lambda inspects, or fails with exactly one usage line. Expected errors are built
 * with the same usage_text, manifest_text and check_text functions, so a row fixes which message,
 * command and option are reported rather than the wording. Further tests cover the age syntax of
 * prune's --keep-newer-than and check that every command's help starts with a usage line and
 * documents exit status 0. Row names go through caseName to become test parameter names.
 */
#include "build_config.h"
#include "publish/cli/command_line.h"
#include "publish/hosts/host_syntax.h"
#include "publish/manifests/manifest_writer.h"
#include "publish/store/prune.h"

#include "case_name.h"
#include "qt_printers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

using namespace publish;

namespace {

// The command name passed as the first argument of the usage_text errors expected from the
// manifest rows.
const QString kManifest = QStringLiteral("manifest");

// A row either expects success, with error empty and check set, or failure with exactly that error
// text, in which case check is null and never called.
struct ParseCase {
    const char* name;
    std::vector<std::string> args;
    QString error;                              // empty: parsed
    std::function<void(const Options&)> check;  // for parsed cases
};

void PrintTo(const ParseCase& c, std::ostream* out)
{
    *out << c.name;
}

// The table is built once, when the suite is instantiated. plus runs only while the table is being
// built, so its reference to manifest never outlives this call.
std::vector<ParseCase> parseCases()
{
    // The smallest valid manifest command line: a runtime folder, an HTTPS base URL and an output.
    // Error rows append to it so that each varies a single thing.
    const std::vector<std::string> manifest = {"manifest",     "rt", "--base-url",
                                               "https://h/rt", "-o", "out.json"};
    // Returns a copy of the minimal arguments with more appended. For example, plus({"--into"})
    // ends with an option that lacks its value.
    const auto plus = [&manifest](std::vector<std::string> more) {
        std::vector<std::string> args = manifest;
        args.insert(args.end(), more.begin(), more.end());
        return args;
    };
    return {
        {"manifest with the required options",
         manifest,
         {},
         [](const Options& o) {
             EXPECT_EQ(o.command, Command::Manifest);
             EXPECT_EQ(o.runtimeDir, "rt");
             EXPECT_EQ(o.baseUrl, QStringLiteral("https://h/rt"));
             EXPECT_EQ(o.output, "out.json");
             // Options that are not given stay unset: no --into manifest, no object store, and
             // links are not followed.
             EXPECT_FALSE(o.into);
             EXPECT_FALSE(o.objects);
             EXPECT_FALSE(o.followLinks);
         }},
        {"manifest with every option, values after =",
         {"manifest", "--follow-links", "--base-url=https://h/o/", "--into=old.json",
          "--objects=store", "--output=new.json", "rt"},
         {},
         [](const Options& o) {
             // Every option given in --name=value form parses the same as a separate value, and
             // the operand rt may come last.
             EXPECT_EQ(o.into, std::optional<std::string>("old.json"));
             EXPECT_EQ(o.objects, std::optional<std::string>("store"));
             EXPECT_EQ(o.output, "new.json");
             EXPECT_TRUE(o.followLinks);
         }},
        {"a path that is not UTF-8 is kept as bytes",
         {"lint", "caf\xE9"},
         {},
         [](const Options& o) { EXPECT_EQ(o.runtimeDir, "caf\xE9"); }},
        {"a path that looks like an option, after --",
         {"lint", "--", "-rt"},
         {},
         [](const Options& o) { EXPECT_EQ(o.runtimeDir, "-rt"); }},
        {"help of a command, whatever else is given",
         {"manifest", "--bogus", "--help"},
         {},
         [](const Options& o) {
             // --help wins over an unknown option given before it, and the command is still
             // recorded so that its own help can be shown.
             EXPECT_TRUE(o.help);
             EXPECT_EQ(o.command, Command::Manifest);
         }},
        {"help of a command before a bad option",
         {"check", "-h", "--bogus"},
         {},
         [](const Options& o) { EXPECT_TRUE(o.help); }},
        {"overview",
         {"--help"},
         {},
         [](const Options& o) {
             // --help with no command sets help and leaves the command empty, which asks for the
             // overview.
             EXPECT_TRUE(o.help);
             EXPECT_FALSE(o.command);
         }},
        {"version",
         {"--version"},
         {},
         [](const Options& o) {
             // --version alone sets only version; help and command stay unset.
             EXPECT_TRUE(o.version);
             EXPECT_FALSE(o.help);
             EXPECT_FALSE(o.command);
         }},
        {"check takes the build's hosts by default",
         {"check"},
         {},
         [](const Options& o) {
             // Without --primary or --fallback, the hosts come from the build configuration. Skew
             // is not allowed and no CA file is set unless one is given.
             EXPECT_EQ(o.primaryHost, QLatin1String(config::kPrimaryHost));
             EXPECT_EQ(o.fallbackHost, QLatin1String(config::kFallbackHost));
             EXPECT_FALSE(o.allowSkew);
             EXPECT_FALSE(o.caFile);
         }},
        {"check allowing skew, with a CA of its own",
         {"check", "--allow-skew", "--ca", "staging-ca.pem"},
         {},
         [](const Options& o) {
             // --ca takes its value as a separate argument and keeps it as a path string.
             EXPECT_TRUE(o.allowSkew);
             EXPECT_EQ(o.caFile, std::optional<std::string>("staging-ca.pem"));
         }},
        {"check with hosts and ports",
         {"check", "--primary", "a.example:8443", "--fallback=b.example"},
         {},
         [](const Options& o) {
             EXPECT_EQ(o.primaryHost, QStringLiteral("a.example:8443"));
             EXPECT_EQ(o.fallbackHost, QStringLiteral("b.example"));
         }},
        {"diff",
         {"diff", "old.json", "new.json"},
         {},
         [](const Options& o) {
             // diff takes its two operands in order, old first and new second.
             EXPECT_EQ(o.oldManifest, "old.json");
             EXPECT_EQ(o.newManifest, "new.json");
         }},
        {"nothing at all", {}, usage_text::noCommand(), nullptr},
        {"unknown command",
         {"publish"},
         usage_text::unknownCommand(QStringLiteral("publish")),
         nullptr},
        {"unknown option", plus({"--verbose"}),
         usage_text::unknownOption(kManifest, QStringLiteral("--verbose")), nullptr},
        {"another command's option",
         {"lint", "rt", "-o", "x"},
         usage_text::unknownOption(QStringLiteral("lint"), QStringLiteral("-o")),
         nullptr},
        {"--version is not a command's option",
         {"lint", "rt", "--version"},
         usage_text::unknownOption(QStringLiteral("lint"), QStringLiteral("--version")),
         nullptr},
        {"a flag given a value",
         {"lint", "rt", "--follow-links=yes"},
         usage_text::unknownOption(QStringLiteral("lint"), QStringLiteral("--follow-links=yes")),
         nullptr},
        {"option without its value", plus({"--into"}),
         usage_text::missingValue(kManifest, QStringLiteral("--into")), nullptr},
        {"option given twice", plus({"-o", "again.json"}),
         usage_text::repeatedOption(kManifest, QStringLiteral("--output")), nullptr},
        {"no base URL",
         {"manifest", "rt", "-o", "out.json"},
         usage_text::missingOption(kManifest, QStringLiteral("--base-url")),
         nullptr},
        {"no output",
         {"manifest", "rt", "--base-url", "https://h/"},
         usage_text::missingOption(kManifest, QStringLiteral("-o")),
         nullptr},
        {"plain-HTTP base URL",
         {"manifest", "rt", "--base-url", "http://h/", "-o", "x"},
         usage_text::badValue(kManifest, QStringLiteral("--base-url"), QStringLiteral("http://h/"),
                              manifest_text::baseUrlNotHttps()),
         nullptr},
        {"a base URL naming the build's fallback host",
         {"manifest", "rt", "--base-url",
          std::string("https://") + config::kFallbackHost + "/objects/", "-o", "x"},
         usage_text::badValue(kManifest, QStringLiteral("--base-url"),
                              QStringLiteral("https://") + QLatin1String(config::kFallbackHost) +
                                  QStringLiteral("/objects/"),
                              manifest_text::baseUrlNamesFallback()),
         nullptr},
        {"manifest and lint take the same rule options",
         {"manifest", "rt", "--base-url", "https://h/", "-o", "x", "--nfd",
          "--allow-foreign-binaries"},
         {},
         [](const Options& o) {
             // The rule flags --nfd and --allow-foreign-binaries are accepted by manifest as well
             // as lint.
             EXPECT_TRUE(o.nfd);
             EXPECT_TRUE(o.allowForeignBinaries);
         }},
        {"lint with the rule options",
         {"lint", "--allow-foreign-binaries", "rt", "--nfd"},
         {},
         [](const Options& o) {
             // Options and the operand may be interleaved: a runtime folder between two flags
             // still parses.
             EXPECT_EQ(o.runtimeDir, "rt");
             EXPECT_TRUE(o.nfd);
             EXPECT_TRUE(o.allowForeignBinaries);
         }},
        {"prune of several manifests",
         {"prune", "--objects", "site/objects", "a.json", "--dry-run", "b.json"},
         {},
         [](const Options& o) {
             // prune gathers any number of manifests in order, even with a flag between them.
             EXPECT_EQ(o.command, Command::Prune);
             EXPECT_EQ(o.objects, std::optional<std::string>("site/objects"));
             EXPECT_EQ(o.manifests, (std::vector<std::string>{"a.json", "b.json"}));
             EXPECT_TRUE(o.dryRun);
         }},
        {"prune keeps a day's objects unless told otherwise",
         {"prune", "--objects", "o", "a.json"},
         {},
         [](const Options& o) {
             // With no --keep-newer-than, the age is 24 hours and its text form is 1d.
             EXPECT_EQ(o.keepNewerThan, std::chrono::hours(24));
             EXPECT_EQ(o.keepNewerThanText, QStringLiteral("1d"));
         }},
        {"prune keeping minutes' objects",
         {"prune", "--objects", "o", "--keep-newer-than", "90m", "a.json"},
         {},
         [](const Options& o) {
             // A minute count is converted to a duration, and the text form is kept exactly as
             // typed.
             EXPECT_EQ(o.keepNewerThan, std::chrono::minutes(90));
             EXPECT_EQ(o.keepNewerThanText, QStringLiteral("90m"));
         }},
        {"prune keeping hours' objects",
         {"prune", "--objects", "o", "--keep-newer-than=12h", "a.json"},
         {},
         [](const Options& o) { EXPECT_EQ(o.keepNewerThan, std::chrono::hours(12)); }},
        {"prune keeping a billion days' objects",
         {"prune", "--objects", "o", "--keep-newer-than=999999999d", "a.json"},
         {},
         [](const Options& o) {
             // 999999999 days is accepted, while the age test below refuses 1000000000d, so the
             // largest accepted day count is 999999999.
             EXPECT_EQ(o.keepNewerThan, std::chrono::hours(24) * 999999999LL);
         }},
        {"prune keeping nothing for its age",
         {"prune", "--objects", "o", "--keep-newer-than", "0", "a.json"},
         {},
         [](const Options& o) { EXPECT_EQ(o.keepNewerThan.count(), 0); }},
        {"manifest replacing the other platforms",
         plus({"--replace-platforms"}),
         {},
         [](const Options& o) {
             // --replace-platforms alone is accepted. Combined with --into it fails with a line
             // made of the command name and replaceWithInto(), not a usage_text message.
             EXPECT_TRUE(o.replacePlatforms);
             EXPECT_FALSE(o.into);
         }},
        {"manifest replacing the platforms it keeps",
         plus({"--replace-platforms", "--into", "old.json"}),
         kManifest + QStringLiteral(": ") + manifest_text::replaceWithInto(), nullptr},
        {"prune without a manifest",
         {"prune", "--objects", "site/objects"},
         usage_text::operandCount(QStringLiteral("prune"), QStringLiteral("one MANIFEST or more")),
         nullptr},
        {"prune without its store",
         {"prune", "a.json"},
         usage_text::missingOption(QStringLiteral("prune"), QStringLiteral("--objects")),
         nullptr},
        {"no runtime folder",
         {"manifest", "--base-url", "https://h/", "-o", "x"},
         usage_text::operandCount(kManifest, QStringLiteral("one RUNTIME_DIR")),
         nullptr},
        {"two runtime folders",
         {"lint", "a", "b"},
         usage_text::operandCount(QStringLiteral("lint"), QStringLiteral("one RUNTIME_DIR")),
         nullptr},
        {"diff of one manifest",
         {"diff", "old.json"},
         usage_text::operandCount(QStringLiteral("diff"), QStringLiteral("OLD.json and NEW.json")),
         nullptr},
        {"check with a URL for a host",
         {"check", "--primary", "https://a.example"},
         usage_text::badValue(QStringLiteral("check"), QStringLiteral("--primary"),
                              QStringLiteral("https://a.example"), check_text::invalidHost()),
         nullptr},
        {"check of one host, in JSON",
         {"check", "--only", "fallback", "--json"},
         {},
         [](const Options& o) {
             // --only maps its value to one CheckedHost. Another row refuses the value both with
             // onlyWhich, and a further row refuses --only together with --allow-skew.
             EXPECT_EQ(o.only, std::optional<CheckedHost>(CheckedHost::Fallback));
             EXPECT_TRUE(o.json);
         }},
        {"check of both hosts by default",
         {"check", "--only=primary"},
         {},
         [](const Options& o) {
             // The = form works for --only too, and json stays off unless given.
             EXPECT_EQ(o.only, std::optional<CheckedHost>(CheckedHost::Primary));
             EXPECT_FALSE(o.json);
         }},
        {"check of one host that is neither",
         {"check", "--only", "both"},
         usage_text::badValue(QStringLiteral("check"), QStringLiteral("--only"),
                              QStringLiteral("both"), check_text::onlyWhich()),
         nullptr},
        {"check of one host has no skew to allow",
         {"check", "--only", "primary", "--allow-skew"},
         usage_text::notTogether(QStringLiteral("check"), QStringLiteral("--allow-skew"),
                                 QStringLiteral("--only")),
         nullptr},
        {"check with the fallback on another port of the primary's name",
         {"check", "--primary", "cdn.example", "--fallback", "cdn.example:8443"},
         {},
         [](const Options& o) { EXPECT_EQ(o.fallbackHost, QStringLiteral("cdn.example:8443")); }},
        {"check with the fallback the primary, in other letters",
         {"check", "--primary", "cdn.example", "--fallback", "CDN.example"},
         usage_text::badValue(QStringLiteral("check"), QStringLiteral("--fallback"),
                              QStringLiteral("CDN.example"),
                              check_text::sameAsPrimary(QStringLiteral("cdn.example"))),
         nullptr},
        {"check with the fallback the primary, its port spelled out",
         {"check", "--primary", "cdn.example:443", "--fallback", "cdn.example"},
         usage_text::badValue(QStringLiteral("check"), QStringLiteral("--fallback"),
                              QStringLiteral("cdn.example"),
                              check_text::sameAsPrimary(QStringLiteral("cdn.example:443"))),
         nullptr},
        {"check with the fallback the build's primary",
         {"check", "--fallback", config::kPrimaryHost},
         usage_text::badValue(QStringLiteral("check"), QStringLiteral("--fallback"),
                              QLatin1String(config::kPrimaryHost),
                              check_text::sameAsPrimary(QLatin1String(config::kPrimaryHost))),
         nullptr},
        {"check with a scheme option",
         {"check", "--scheme", "http"},
         usage_text::unknownOption(QStringLiteral("check"), QStringLiteral("--scheme")),
         nullptr},
    };
}

// Carries only the ParseCase parameter; the fixture itself holds no state.
class ParseCommandLine : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseCommandLine, GivesOptionsOrOneUsageLine)
{
    const ParseCase& c = GetParam();
    const auto parsed = parseCommandLine(c.args);
    // An expected error means parsing must fail with exactly that text, and the text must contain
    // no newline, so every usage problem is reported on a single line.
    if (!c.error.isEmpty()) {
        ASSERT_FALSE(parsed.ok());
        EXPECT_EQ(parsed.problem().text, c.error);
        EXPECT_FALSE(c.error.contains(QLatin1Char('\n')));
        return;
    }
    // On an unexpected failure, the parser's own message is added to the report.
    ASSERT_TRUE(parsed.ok()) << parsed.problem().text.toStdString();
    // Rows without an error carry a check, so it is dereferenced and called only on this path.
    c.check(*parsed);
}

INSTANTIATE_TEST_SUITE_P(Arguments, ParseCommandLine, ::testing::ValuesIn(parseCases()),
                         [](const ::testing::TestParamInfo<ParseCase>& param) {
                             // Each row's sentence-like name goes through caseName before becoming
                             // the parameter name, so the results must stay unique.
                             return caseName(param.param.name);
                         });

TEST(ParseCommandLine, AnAgeIsWholeMinutesHoursOrDays)
{
    // Each value must be refused with notAnAge: seconds, a bare nonzero number, a unit with no
    // number, a fraction, a negative, one more than the largest accepted day count, the unit
    // first, an inner space, hex, an empty string and bytes outside ASCII.
    for (const char* age :
         {"5s", "12", "d", "1.5h", "-1d", "", "1000000000d", "h12", "1 d", "0x1d", "\xD0\xB4"}) {
        const auto parsed =
            parseCommandLine({"prune", "--objects", "o", "--keep-newer-than", age, "a.json"});
        ASSERT_FALSE(parsed.ok()) << age;
        // The bad value is echoed back after conversion from UTF-8, so the line shows the argument
        // as typed.
        EXPECT_EQ(parsed.problem().text,
                  usage_text::badValue(QStringLiteral("prune"), QStringLiteral("--keep-newer-than"),
                                       QString::fromUtf8(age), prune_text::notAnAge()));
    }
}

TEST(Help, EachCommandDocumentsItsExitStatuses)
{
    // Each of the five commands has help that starts with the program's usage line and mentions
    // exit status 0.
    for (const Command command :
         {Command::Manifest, Command::Lint, Command::Diff, Command::Check, Command::Prune}) {
        const QString text = usage_text::help(command);
        EXPECT_TRUE(text.startsWith(QStringLiteral("Usage: vellquarn-publish ")))
            << text.toStdString();
        EXPECT_TRUE(text.contains(QStringLiteral("Exit status: 0"))) << text.toStdString();
    }
}

}  // namespace
