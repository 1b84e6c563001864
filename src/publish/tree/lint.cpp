/*
 * Checks a list of tree entries for what would keep clients from installing or running the tree,
 * and returns the findings in path order. lintTree runs the per-entry checks itself, then the
 * whole-tree checks in turn: name clashes, runtime_programs::kJava, program formats, stray
 * executable bits, empty folders and, unless options.nfd is set, precomposed names. Every check
 * pushes its Finding, paired with the first path it concerns, into one shared list. That list is
 * stable-sorted by path at the end.
 */
#include "publish/tree/lint.h"

#include "bootstrapper/manifest.h"
#include "bootstrapper/runtime_programs.h"
#include "build_config.h"
#include "publish/common/relative_path.h"
#include "publish/common/utf8.h"
#include "publish/manifests/manifest_writer.h"
#include "publish/tree/executable_format.h"
#include "publish/tree/name_form.h"

#include <algorithm>
#include <map>
#include <set>
#include <utility>

namespace publish {

namespace lint_text {

QString caseOnly()
{
    return QStringLiteral("names differ only in letter case");
}

QString normalisationOnly()
{
    return QStringLiteral("names differ only in Unicode normalisation (NFC and NFD)");
}

QString caseAndNormalisation()
{
    return QStringLiteral("names differ only in letter case and Unicode normalisation");
}

QString notUtf8()
{
    return QStringLiteral("name is not valid UTF-8");
}

QString unsafeName()
{
    return QStringLiteral("name the bootstrapper refuses: it leads out of the runtime folder");
}

QString link()
{
    return QStringLiteral("symbolic link (--follow-links publishes its target)");
}

QString linkOutside()
{
    // --follow-links refuses these too: a distribution's JDK links into /etc.
    return QStringLiteral(
        "symbolic link to a target outside the tree: publish a copy made with links "
        "dereferenced (cp -RL) or a self-contained image made with jlink");
}

QString linkBroken()
{
    return QStringLiteral("symbolic link to nothing");
}

QString linkLoop()
{
    return QStringLiteral("symbolic link to a folder that holds it: a loop");
}

QString special(EntryKind kind)
{
    switch (kind) {
        case EntryKind::Pipe:
            return QStringLiteral("special file (pipe)");
        case EntryKind::Socket:
            return QStringLiteral("special file (socket)");
        case EntryKind::Device:
            return QStringLiteral("special file (device)");
        default:
            return QStringLiteral("special file");
    }
}

QString javaMissing()
{
    return QStringLiteral("missing: the runtime could not start");
}

QString javaNotRegular()
{
    return QStringLiteral("not a regular file: the runtime could not start");
}

QString javaNotExecutable()
{
    return QStringLiteral("not executable: the runtime could not start");
}

QString executable()
{
    return QStringLiteral("will not be executable on clients");
}

QString emptyFolder()
{
    return QStringLiteral("clients do not create empty folders");
}

QString notDecomposed()
{
    return QStringLiteral("re-downloaded at every start on HFS+ volumes");
}

// The hint about --allow-foreign-binaries is added only when the option is not already in effect;
// when it is, the finding is a warning.
QString foreignProgram(const QString& what, bool allowed)
{
    const QString text = QStringLiteral("%1: will not start on %2 clients")
                             .arg(what, QLatin1String(config::kPlatformKey));
    return allowed ? text : text + QStringLiteral(" (--allow-foreign-binaries for a test tree)");
}

QString cannotStart(const QString& what)
{
    return what + QStringLiteral(": cannot start");
}

// Joins paths as a sentence: no paths give an empty string, one path gives itself, and a, b, c
// give "a, b and c".
QString pathList(const QStringList& paths)
{
    if (paths.size() < 2) {
        return paths.join(QString());
    }
    return paths.mid(0, paths.size() - 1).join(QStringLiteral(", ")) + QStringLiteral(" and ") +
           paths.back();
}

}  // namespace lint_text

namespace {

// Equal for names a case-insensitive, normalisation-insensitive file system
// takes for one.
QString foldKey(const QString& name)
{
    // Normalises to NFD, case-folds, then normalises to NFD again, as the Unicode canonical
    // caseless match does. Folding can leave a string that is no longer decomposed, and without
    // the second pass two names that one file system confuses could get different keys.
    return name.normalized(QString::NormalizationForm_D)
        .toCaseFolded()
        .normalized(QString::NormalizationForm_D);
}

QString clashReason(const std::vector<std::string>& names)
{
    // Every name is compared with the first. If all agree once put in NFC, they differ only in
    // normalisation; otherwise, if all agree once case-folded, they differ only in case; otherwise
    // in both. Folded names are compared without normalising, so names that mix a case change and
    // a form change fall to the third message.
    bool sameNormalised = true;
    bool sameFolded = true;
    const QString first = fromUtf8(names.front());
    for (const std::string& name : names) {
        const QString other = fromUtf8(name);
        sameNormalised = sameNormalised && other.normalized(QString::NormalizationForm_C) ==
                                               first.normalized(QString::NormalizationForm_C);
        sameFolded = sameFolded && other.toCaseFolded() == first.toCaseFolded();
    }
    if (sameNormalised) {
        return lint_text::normalisationOnly();
    }
    if (sameFolded) {
        return lint_text::caseOnly();
    }
    return lint_text::caseAndNormalisation();
}

using Findings = std::vector<std::pair<std::string, Finding>>;  // by the first path involved

void add(Findings& findings, const std::string& path, Level level, const QString& reason)
{
    findings.push_back({path, {level, {displayName(path), reason}}});
}

void addClashes(const std::vector<TreeEntry>& entries, Findings& problems)
{
    // Per folder, the names that one file system would take for one.
    std::map<std::pair<std::string, QString>, std::vector<std::string>> groups;
    for (const TreeEntry& entry : entries) {
        const std::string name = nameOf(entry.path);
        // A name that is not valid UTF-8 cannot be folded and is left out of clash grouping;
        // lintTree already reports it as an error.
        if (isValidUtf8(name)) {
            groups[{parentOf(entry.path), foldKey(fromUtf8(name))}].push_back(entry.path);
        }
    }
    for (auto& [key, paths] : groups) {
        if (paths.size() < 2) {
            continue;
        }
        // Sorting makes the group's smallest path both the sort key and the first path listed.
        // Each group yields one finding, so three names that clash give one error, not three.
        std::sort(paths.begin(), paths.end());
        std::vector<std::string> names;
        QStringList shown;
        for (const std::string& path : paths) {
            names.push_back(nameOf(path));
            shown << displayName(path);
        }
        problems.push_back(
            {paths.front(), {Level::Error, {lint_text::pathList(shown), clashReason(names)}}});
    }
}

void addJava(const std::vector<TreeEntry>& entries, Findings& problems)
{
    // Only an entry whose path equals runtime_programs::kJava exactly counts. At most one error is
    // added, for the first failure found: absent, not a regular file, or not executable.
    const auto java = std::find_if(entries.begin(), entries.end(), [](const TreeEntry& entry) {
        return entry.path == runtime_programs::kJava;
    });
    QString reason;
    if (java == entries.end()) {
        reason = lint_text::javaMissing();
    } else if (java->kind != EntryKind::File) {
        reason = lint_text::javaNotRegular();
    } else if (!java->executable) {
        reason = lint_text::javaNotExecutable();
    } else {
        return;
    }
    add(problems, runtime_programs::kJava, Level::Error, reason);
}

// The client makes only its two programs executable: the manifest carries
// no file modes.
void addExecutables(const std::vector<TreeEntry>& entries, Findings& findings)
{
    for (const TreeEntry& entry : entries) {
        if (entry.kind == EntryKind::File && entry.executable &&
            entry.path != runtime_programs::kJava && entry.path != runtime_programs::kSpawnHelper) {
            add(findings, entry.path, Level::Warning, lint_text::executable());
        }
    }
}

// A client creates a folder only to hold a file it downloads. Named at the
// outermost folder that holds no file at any depth; one that holds a link or
// a special file has its error already.
void addEmptyFolders(const std::vector<TreeEntry>& entries, Findings& findings)
{
    // Marks every folder that holds a non-folder entry at any depth, links and special files
    // included. The climb stops at the first folder already marked, because its ancestors were
    // marked along with it: a/b/f marks a/b and then a, while a later a/b/g stops at a/b at once.
    std::set<std::string> holdingFiles;
    for (const TreeEntry& entry : entries) {
        std::string folder = entry.kind == EntryKind::Folder ? std::string() : parentOf(entry.path);
        while (!folder.empty() && holdingFiles.insert(folder).second) {
            folder = parentOf(folder);
        }
    }
    for (const TreeEntry& entry : entries) {
        const std::string parent = parentOf(entry.path);
        // A folder is named only where the empty stretch begins, at the top level or under a
        // folder that holds files. With a/f and the empty folders a/b and a/b/c, a/b is named, and
        // a/b/c is not because its parent holds nothing.
        if (entry.kind == EntryKind::Folder && holdingFiles.count(entry.path) == 0 &&
            (parent.empty() || holdingFiles.count(parent) == 1)) {
            add(findings, entry.path, Level::Warning, lint_text::emptyFolder());
        }
    }
}

// HFS+ lists a name decomposed: a precomposed one is then foreign to the
// manifest, deleted and downloaded again at every start.
void addNotDecomposed(const std::vector<TreeEntry>& entries, Findings& findings)
{
    for (const TreeEntry& entry : entries) {
        const std::string name = nameOf(entry.path);
        // Each name is compared with its own HFS+ decomposition; a name that is not valid UTF-8 is
        // skipped, since it already has its own error.
        if (isValidUtf8(name) && hfsDecomposed(fromUtf8(name)) != fromUtf8(name)) {
            add(findings, entry.path, Level::Warning, lint_text::notDecomposed());
        }
    }
}

// The two programs as the clients' system would load them: one for another
// platform is an error unless allowed for a test tree; one that no system
// starts always is. A file of no known format fails only as bin/java, which
// every client starts: the spawn helper runs only when the runtime spawns.
void addPrograms(const std::vector<TreeEntry>& entries, const ProgramHeads& heads,
                 bool foreignAllowed, Findings& findings)
{
    for (const TreeEntry& entry : entries) {
        const auto head = heads.find(entry.path);
        // Only regular files whose first bytes were read into heads are judged.
        if (entry.kind != EntryKind::File || head == heads.end()) {
            continue;
        }
        const ProgramFormat format = programFormat(head->second, config::kPlatformKey);
        if (format.fit == ProgramFit::Foreign) {
            add(findings, entry.path, foreignAllowed ? Level::Warning : Level::Error,
                lint_text::foreignProgram(format.what, foreignAllowed));
        } else if (format.fit == ProgramFit::CannotStart ||
                   (format.fit == ProgramFit::NoFormat && entry.path == runtime_programs::kJava)) {
            add(findings, entry.path, Level::Error, lint_text::cannotStart(format.what));
        }
    }
}

QString kindReason(EntryKind kind)
{
    // An empty reason means the kind is acceptable, and lintTree then adds no finding for it.
    switch (kind) {
        case EntryKind::Folder:
        case EntryKind::File:
            return QString();
        case EntryKind::Link:
            return lint_text::link();
        case EntryKind::LinkOutside:
            return lint_text::linkOutside();
        case EntryKind::LinkBroken:
            return lint_text::linkBroken();
        case EntryKind::LinkLoop:
            return lint_text::linkLoop();
        case EntryKind::Pipe:
        case EntryKind::Socket:
        case EntryKind::Device:
        case EntryKind::OtherSpecial:
            return lint_text::special(kind);
    }
    return QString();
}

}  // namespace

std::vector<Finding> lintTree(const std::vector<TreeEntry>& entries, const ProgramHeads& heads,
                              const LintOptions& options)
{
    // Keyed by the first path involved, so the list reads in path order.
    Findings findings;
    // One entry can collect several errors here, for instance a name that is not valid UTF-8 and
    // is also a link.
    for (const TreeEntry& entry : entries) {
        if (!isValidUtf8(nameOf(entry.path))) {
            add(findings, entry.path, Level::Error, lint_text::notUtf8());
        }
        if (!isSafeRelativePath(entry.path)) {
            add(findings, entry.path, Level::Error, lint_text::unsafeName());
        }
        const QString reason = kindReason(entry.kind);
        if (!reason.isEmpty()) {
            add(findings, entry.path, Level::Error, reason);
        }
    }
    addClashes(entries, findings);
    addJava(entries, findings);
    addPrograms(entries, heads, options.allowForeignBinaries, findings);
    addExecutables(entries, findings);
    addEmptyFolders(entries, findings);
    if (!options.nfd) {
        addNotDecomposed(entries, findings);
    }

    // The stable sort keeps the order in which the checks ran among findings on the same path, so
    // an entry's per-entry errors come before its later findings.
    std::stable_sort(findings.begin(), findings.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<Finding> sorted;
    sorted.reserve(findings.size());
    // The path keys were needed only for the sort; they are dropped and the findings are moved
    // out.
    for (auto& [path, finding] : findings) {
        sorted.push_back(std::move(finding));
    }
    return sorted;
}

bool hasErrors(const std::vector<Finding>& findings)
{
    return std::any_of(findings.begin(), findings.end(),
                       [](const Finding& finding) { return finding.level == Level::Error; });
}

std::string findingLine(const Finding& finding)
{
    // An error is written as problemLine makes it; a warning gets "warning: " put before its
    // reason, with the subject unchanged.
    if (finding.level == Level::Error) {
        return problemLine(finding.problem);
    }
    return problemLine(
        {finding.problem.subject, QStringLiteral("warning: ") + finding.problem.reason});
}

}  // namespace publish
