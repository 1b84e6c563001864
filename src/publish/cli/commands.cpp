#include "publish/cli/commands.h"

#include "bootstrapper/runtime_programs.h"
#include "build_config.h"
#include "publish/cli/command_line.h"
#include "publish/common/diagnostics.h"
#include "publish/common/file_io.h"
#include "publish/common/progress.h"
#include "publish/hosts/check_command.h"
#include "publish/manifests/manifest_diff.h"
#include "publish/manifests/manifest_reader.h"
#include "publish/manifests/manifest_references.h"
#include "publish/manifests/manifest_writer.h"
#include "publish/store/hashing.h"
#include "publish/store/objects.h"
#include "publish/store/prune.h"
#include "publish/tree/executable_format.h"
#include "publish/tree/lint.h"
#include "publish/tree/name_form.h"
#include "publish/tree/tree_scan.h"

#include <QJsonObject>
#include <QStringList>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <set>

namespace fs = std::filesystem;

namespace publish {

namespace {

struct Streams {
    std::ostream& out;
    std::ostream& err;
    bool terminal;
};

void printProblems(std::ostream& err, const std::vector<Problem>& problems)
{
    for (const Problem& problem : problems) {
        err << problemLine(problem);
    }
}

// The tree as scanned, and the exit status its lint comes to.
struct LintedTree {
    TreeScan scan;
    int status = kExitOk;
};

LintedTree scanAndLint(const Streams& io, const Options& options)
{
    LintedTree tree;
    tree.scan = scanTree(fs::path(options.runtimeDir), options.followLinks);
    if (!tree.scan.errors.empty()) {
        // The lint of a partial walk would report what it could not see
        // (an unreadable bin/ as a missing bin/java).
        printProblems(io.err, tree.scan.errors);
        tree.status = kExitUsageOrIo;
        return tree;
    }
    const HeadsRead programs = readHeads(
        tree.scan, {runtime_programs::kJava, runtime_programs::kSpawnHelper}, kExecutableHeadSize);
    if (!programs.errors.empty()) {
        printProblems(io.err, programs.errors);
        tree.status = kExitUsageOrIo;
        return tree;
    }
    LintOptions lint;
    lint.allowForeignBinaries = options.allowForeignBinaries;
    lint.nfd = options.nfd;
    const std::vector<Finding> findings = lintTree(tree.scan.entries, programs.heads, lint);
    for (const Finding& finding : findings) {
        io.err << findingLine(finding);
    }
    tree.status = hasErrors(findings) ? kExitCheckFailed : kExitOk;
    return tree;
}

int runLint(const Streams& io, const Options& options)
{
    return scanAndLint(io, options).status;
}

// Without --into, writing over a manifest of several platforms would drop
// all but the client's without a word: refused unless asked for. A file that
// is not there yet, or holds no JSON object, has nothing to lose.
int droppedPlatformsStatus(const Streams& io, const Options& options)
{
    if (options.into || options.replacePlatforms) {
        return kExitOk;
    }
    std::error_code error;
    if (!fs::exists(fs::path(options.output), error)) {
        return kExitOk;
    }
    const Result<QByteArray> text = readWholeFile(fs::path(options.output));
    if (!text) {
        printProblems(io.err, {text.problem()});
        return kExitUsageOrIo;
    }
    const std::vector<QString> others = otherPlatforms(*text);
    if (others.empty()) {
        return kExitOk;
    }
    QStringList names;
    for (const QString& platform : others) {
        names << displayName(platform.toStdString());
    }
    const QString output = displayName(options.output);
    printProblems(io.err, {{output, manifest_text::wouldDropPlatforms(names, output)}});
    return kExitUsageOrIo;
}

ProgressCallback progressShown(ProgressLine& line, const QString& what)
{
    return [&line, what](const WorkCount& work) {
        line.show(what + QStringLiteral(": ") +
                  countText(work.files, work.totalFiles, work.bytes, work.totalBytes));
    };
}

int runManifest(const Streams& io, const Options& options)
{
    // Before the tree's walk, so that a wrong -o fails at once and alone.
    if (const int status = droppedPlatformsStatus(io, options); status != kExitOk) {
        return status;
    }
    const LintedTree tree = scanAndLint(io, options);
    if (tree.status != kExitOk) {
        return tree.status;
    }
    const TreeScan& scan = tree.scan;
    // Read before the long work, so that a wrong --into fails at once.
    QJsonObject existing;
    if (options.into) {
        const auto read = readManifestFile(fs::path(*options.into), ClientPlatform::Optional);
        if (!read) {
            printProblems(io.err, {read.problem().problem});
            return read.problem().status;
        }
        existing = read->document;
    }

    // With --nfd the manifest's names are decomposed; the URLs keep the
    // names as they lie in the tree, as the host serves them.
    const auto published = [&options](const std::string& path) {
        return options.nfd ? hfsDecomposedPath(path) : path;
    };
    std::vector<std::string> folders;
    std::vector<FileToHash> files;
    for (const TreeEntry& entry : scan.entries) {
        if (entry.kind == EntryKind::Folder) {
            folders.push_back(published(entry.path));
        } else if (entry.kind == EntryKind::File) {
            FileToHash file;
            file.relative = entry.path;
            file.path = entryPath(scan, entry.path);
            file.walkSize = entry.size;
            files.push_back(std::move(file));
        }
    }

    HashResult hashed;
    {
        ProgressLine line(io.err, io.terminal);
        hashed = hashFiles(std::move(files), workerCount(),
                           progressShown(line, QStringLiteral("hashing")));
    }
    if (!hashed.errors.empty()) {
        printProblems(io.err, hashed.errors);
        return kExitUsageOrIo;
    }

    const QString base = normalisedBaseUrl(options.baseUrl);
    if (options.objects) {
        std::vector<StoreItem> items;
        for (const FileToHash& file : hashed.files) {
            items.push_back({file.path, file.digest});
        }
        StoreResult stored;
        {
            ProgressLine line(io.err, io.terminal);
            stored = storeObjects(fs::path(*options.objects), items, workerCount(),
                                  progressShown(line, QStringLiteral("storing objects")));
        }
        const auto byPath = [](const Problem& a, const Problem& b) {
            return a.subject < b.subject;
        };
        std::sort(stored.notices.begin(), stored.notices.end(), byPath);
        printProblems(io.err, stored.notices);
        if (!stored.errors.empty()) {
            printProblems(io.err, stored.errors);
            return kExitUsageOrIo;
        }
    }

    std::vector<ManifestFile> listed;
    std::uint64_t totalBytes = 0;
    for (const FileToHash& file : hashed.files) {
        const FileDigest& digest = file.digest;
        const QString url = options.objects ? base + QString::fromStdString(objectName(digest.md5))
                                            : fileUrl(base, file.relative);
        listed.push_back({published(file.relative), digest.md5, digest.size, url});
        totalBytes += digest.size;
    }
    const QByteArray text = manifestText(existing, platformObject(folders, listed));
    if (const Result<void> written = writeFileAtomically(fs::path(options.output), text);
        !written) {
        printProblems(io.err, {written.problem()});
        return kExitUsageOrIo;
    }
    io.out << manifest_text::written(displayName(options.output), listed.size(), folders.size(),
                                     totalBytes)
                  .toStdString()
           << '\n';
    return kExitOk;
}

int runDiff(const Streams& io, const Options& options)
{
    std::vector<ManifestContents> manifests;
    int status = kExitOk;
    for (const std::string& path : {options.oldManifest, options.newManifest}) {
        auto read = readManifestFile(fs::path(path), ClientPlatform::Required);
        if (!read) {
            printProblems(io.err, {read.problem().problem});
            status = std::max(status, read.problem().status);
            continue;
        }
        manifests.push_back(std::move(*read));
    }
    if (status != kExitOk) {
        return status;
    }
    const QString client = QLatin1String(config::kPlatformKey);
    io.out << diff_text::report(diffManifests(manifests[0].platforms.at(client),
                                              manifests[1].platforms.at(client)),
                                diffPlatforms(manifests[0].platforms, manifests[1].platforms))
                  .toStdString();
    return kExitOk;
}

int runPrune(const Streams& io, const Options& options)
{
    // Every manifest whole before the store is touched: one that cannot be
    // read would make its objects look unused.
    std::set<std::string> referenced;
    int status = kExitOk;
    for (const std::string& path : options.manifests) {
        const auto read = readManifestFile(fs::path(path), ClientPlatform::Optional);
        if (!read) {
            printProblems(io.err, {read.problem().problem});
            status = std::max(status, read.problem().status);
            continue;
        }
        const auto objects = referencedObjects(*read);
        if (!objects) {
            printProblems(io.err, {{displayName(path), objects.problem()}});
            status = std::max(status, static_cast<int>(kExitCheckFailed));
            continue;
        }
        referenced.insert(objects->begin(), objects->end());
    }
    if (status != kExitOk) {
        return status;
    }

    const fs::path store = folderNamed(fs::path(*options.objects));
    std::optional<std::chrono::system_clock::time_point> keepWrittenAfter;
    if (options.keepNewerThan.count() > 0) {
        keepWrittenAfter = std::chrono::system_clock::now() - options.keepNewerThan;
    }
    const PruneResult result = pruneObjects(store, referenced, options.dryRun, keepWrittenAfter);
    if (!result.unreadable.empty()) {
        printProblems(io.err, result.unreadable);
        return kExitUsageOrIo;
    }
    if (result.noObjects || result.sharesNothing) {
        printProblems(
            io.err, {{displayName(store.native()),
                      result.noObjects ? prune_text::noObjects() : prune_text::noSharedObject()}});
        return kExitCheckFailed;
    }
    for (const std::string& name : result.removed) {
        io.out << displayName((store / name).native()).toStdString() << '\n';
    }
    io.out << prune_text::summary(
                  result.removed.size(), result.removedBytes, result.kept, result.recent,
                  keepWrittenAfter ? options.keepNewerThanText : QString(), options.dryRun)
                  .toStdString()
           << '\n';
    printProblems(io.err, result.errors);
    return result.errors.empty() ? kExitOk : kExitUsageOrIo;
}

}  // namespace

int runCommandLine(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                   bool errIsTerminal)
{
    const Result<Options, UsageError> parsed = parseCommandLine(args);
    if (!parsed) {
        err << usageLine(parsed.problem().text);
        return kExitUsageOrIo;
    }
    const Options& options = *parsed;
    if (options.help) {
        out << (options.command ? usage_text::help(*options.command) : usage_text::overview())
                   .toStdString();
        return kExitOk;
    }
    if (options.version) {
        out << usage_text::version().toStdString();
        return kExitOk;
    }
    const Streams io{out, err, errIsTerminal};
    switch (*options.command) {
        case Command::Manifest:
            return runManifest(io, options);
        case Command::Lint:
            return runLint(io, options);
        case Command::Diff:
            return runDiff(io, options);
        case Command::Check:
            return runCheck(options, io.out, io.err, io.terminal);
        case Command::Prune:
            return runPrune(io, options);
    }
    return kExitUsageOrIo;
}

}  // namespace publish
