#include "publish/commands.h"

#include "bootstrapper/manifest.h"
#include "publish/check_command.h"
#include "publish/command_line.h"
#include "publish/diagnostics.h"
#include "publish/executable_format.h"
#include "publish/file_io.h"
#include "publish/hashing.h"
#include "publish/lint.h"
#include "publish/manifest_diff.h"
#include "publish/manifest_references.h"
#include "publish/manifest_writer.h"
#include "publish/name_form.h"
#include "publish/objects.h"
#include "publish/progress.h"
#include "publish/prune.h"
#include "publish/tree_scan.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <filesystem>
#include <set>
#include <variant>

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

// Scans and lints; returns the exit status so far, and the scan.
int scanAndLint(const Streams& io, const Options& options, TreeScan& scan)
{
    scan = scanTree(fs::path(options.runtimeDir), options.followLinks);
    if (!scan.errors.empty()) {
        // The lint of a partial walk would report what it could not see
        // (an unreadable bin/ as a missing bin/java).
        printProblems(io.err, scan.errors);
        return kExitUsageOrIo;
    }
    std::vector<Problem> unread;
    const ProgramHeads heads =
        readHeads(scan, {runtime_programs::kJava, runtime_programs::kSpawnHelper},
                  kExecutableHeadSize, unread);
    if (!unread.empty()) {
        printProblems(io.err, unread);
        return kExitUsageOrIo;
    }
    LintOptions lint;
    lint.allowForeignBinaries = options.allowForeignBinaries;
    lint.nfd = options.nfd;
    const std::vector<Finding> findings = lintTree(scan.entries, heads, lint);
    for (const Finding& finding : findings) {
        io.err << findingLine(finding);
    }
    return hasErrors(findings) ? kExitCheckFailed : kExitOk;
}

int runLint(const Streams& io, const Options& options)
{
    TreeScan scan;
    return scanAndLint(io, options, scan);
}

std::variant<QJsonObject, Problem> existingManifest(const std::string& path)
{
    auto text = readWholeFile(fs::path(path));
    if (auto* problem = std::get_if<Problem>(&text)) {
        return *problem;
    }
    const QJsonDocument document = QJsonDocument::fromJson(std::get<QByteArray>(text));
    if (!document.isObject()) {
        return Problem{displayName(path), manifest_text::notAnObject()};
    }
    return document.object();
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
    TreeScan scan;
    if (const int status = scanAndLint(io, options, scan); status != kExitOk) {
        return status;
    }
    // Read before the long work, so that a wrong --into fails at once.
    QJsonObject existing;
    if (options.into) {
        auto read = existingManifest(*options.into);
        if (auto* problem = std::get_if<Problem>(&read)) {
            printProblems(io.err, {*problem});
            return kExitUsageOrIo;
        }
        existing = std::get<QJsonObject>(read);
    }

    // With --nfd the manifest's names are decomposed; the URLs keep the
    // names as they lie in the tree, as the host serves them.
    const auto published = [&options](const std::string& path) {
        return options.nfd ? hfsDecomposedPath(path) : path;
    };
    std::vector<std::string> folders;
    std::vector<std::string> files;
    std::vector<fs::path> paths;
    std::vector<std::uint64_t> sizes;
    for (const TreeEntry& entry : scan.entries) {
        if (entry.kind == EntryKind::Folder) {
            folders.push_back(published(entry.path));
        } else if (entry.kind == EntryKind::File) {
            files.push_back(entry.path);
            paths.push_back(entryPath(scan, entry.path));
            sizes.push_back(entry.size);
        }
    }

    HashResult hashed;
    {
        ProgressLine line(io.err, io.terminal);
        hashed =
            hashFiles(paths, sizes, workerCount(), progressShown(line, QStringLiteral("hashing")));
    }
    if (!hashed.errors.empty()) {
        printProblems(io.err, hashed.errors);
        return kExitUsageOrIo;
    }

    const QString base = normalisedBaseUrl(options.baseUrl);
    if (options.objects) {
        std::vector<StoreItem> items;
        for (std::size_t i = 0; i < paths.size(); ++i) {
            items.push_back({paths[i], hashed.digests[i]});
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
    for (std::size_t i = 0; i < files.size(); ++i) {
        const FileDigest& digest = hashed.digests[i];
        const QString url = options.objects ? base + QString::fromStdString(objectName(digest.md5))
                                            : fileUrl(base, files[i]);
        listed.push_back({published(files[i]), digest.md5, digest.size, url});
        totalBytes += digest.size;
    }
    const QByteArray text = manifestText(existing, platformObject(folders, listed));
    if (auto problem = writeFileAtomically(fs::path(options.output), text)) {
        printProblems(io.err, {*problem});
        return kExitUsageOrIo;
    }
    io.out << manifest_text::written(displayName(options.output), files.size(), folders.size(),
                                     totalBytes)
                  .toStdString()
           << '\n';
    return kExitOk;
}

int runDiff(const Streams& io, const Options& options)
{
    std::vector<RuntimeManifest> manifests;
    int status = kExitOk;
    for (const std::string& path : {options.oldManifest, options.newManifest}) {
        auto text = readWholeFile(fs::path(path));
        if (auto* problem = std::get_if<Problem>(&text)) {
            printProblems(io.err, {*problem});
            status = kExitUsageOrIo;
            continue;
        }
        auto read = readManifest(std::get<QByteArray>(text), kPlatformKey, fs::path());
        if (auto* error = std::get_if<std::wstring>(&read)) {
            printProblems(io.err, {{displayName(path), QString::fromStdWString(*error)}});
            status = std::max(status, static_cast<int>(kExitCheckFailed));
            continue;
        }
        manifests.push_back(std::move(std::get<RuntimeManifest>(read)));
    }
    if (status != kExitOk) {
        return status;
    }
    io.out << diff_text::report(diffManifests(manifests[0], manifests[1])).toStdString();
    return kExitOk;
}

int runPrune(const Streams& io, const Options& options)
{
    // Every manifest whole before the store is touched: one that cannot be
    // read would make its objects look unused.
    std::set<std::string> referenced;
    int status = kExitOk;
    for (const std::string& path : options.manifests) {
        auto text = readWholeFile(fs::path(path));
        if (auto* problem = std::get_if<Problem>(&text)) {
            printProblems(io.err, {*problem});
            status = kExitUsageOrIo;
            continue;
        }
        auto read = referencedObjects(std::get<QByteArray>(text));
        if (auto* reason = std::get_if<QString>(&read)) {
            printProblems(io.err, {{displayName(path), *reason}});
            status = std::max(status, static_cast<int>(kExitCheckFailed));
            continue;
        }
        const auto& objects = std::get<std::set<std::string>>(read);
        referenced.insert(objects.begin(), objects.end());
    }
    if (status != kExitOk) {
        return status;
    }

    const fs::path store(*options.objects);
    const PruneResult result = pruneObjects(store, referenced, options.dryRun);
    if (result.sharesNothing) {
        printProblems(io.err, {{displayName(store.native()), prune_text::noSharedObject()}});
        return kExitCheckFailed;
    }
    for (const std::string& name : result.removed) {
        io.out << displayName((store / name).native()).toStdString() << '\n';
    }
    io.out << prune_text::summary(result.removed.size(), result.removedBytes, result.kept,
                                  options.dryRun)
                  .toStdString()
           << '\n';
    printProblems(io.err, result.errors);
    return result.errors.empty() ? kExitOk : kExitUsageOrIo;
}

}  // namespace

int runCommandLine(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                   bool errIsTerminal)
{
    const auto parsed = parseCommandLine(args);
    if (const auto* usage = std::get_if<UsageError>(&parsed)) {
        err << usageLine(usage->text);
        return kExitUsageOrIo;
    }
    const Options& options = std::get<Options>(parsed);
    if (options.help) {
        out << (options.command ? usage_text::help(*options.command) : usage_text::overview())
                   .toStdString();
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
