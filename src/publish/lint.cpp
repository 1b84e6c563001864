#include "publish/lint.h"

#include "bootstrapper/manifest.h"

#include <algorithm>
#include <map>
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
    return QStringLiteral("symbolic link to a target outside the tree");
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

std::string parentOf(const std::string& path)
{
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

std::string nameOf(const std::string& path)
{
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

QString fromUtf8(const std::string& bytes)
{
    return QString::fromUtf8(bytes.data(), static_cast<int>(bytes.size()));
}

// Equal for names a case-insensitive, normalisation-insensitive file system
// takes for one.
QString foldKey(const QString& name)
{
    return name.normalized(QString::NormalizationForm_D)
        .toCaseFolded()
        .normalized(QString::NormalizationForm_D);
}

QString clashReason(const std::vector<std::string>& names)
{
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

void addClashes(const std::vector<TreeEntry>& entries,
                std::vector<std::pair<std::string, Problem>>& problems)
{
    // Per folder, the names that one file system would take for one.
    std::map<std::pair<std::string, QString>, std::vector<std::string>> groups;
    for (const TreeEntry& entry : entries) {
        const std::string name = nameOf(entry.path);
        if (isValidUtf8(name)) {
            groups[{parentOf(entry.path), foldKey(fromUtf8(name))}].push_back(entry.path);
        }
    }
    for (auto& [key, paths] : groups) {
        if (paths.size() < 2) {
            continue;
        }
        std::sort(paths.begin(), paths.end());
        std::vector<std::string> names;
        QStringList shown;
        for (const std::string& path : paths) {
            names.push_back(nameOf(path));
            shown << displayName(path);
        }
        problems.push_back({paths.front(), {lint_text::pathList(shown), clashReason(names)}});
    }
}

void addJava(const std::vector<TreeEntry>& entries,
             std::vector<std::pair<std::string, Problem>>& problems)
{
    const auto java = std::find_if(entries.begin(), entries.end(),
                                   [](const TreeEntry& entry) { return entry.path == kJavaPath; });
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
    problems.push_back({kJavaPath, {QLatin1String(kJavaPath), reason}});
}

QString kindReason(EntryKind kind)
{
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

std::vector<Problem> lintTree(const std::vector<TreeEntry>& entries)
{
    // Keyed by the first path involved, so the list reads in path order.
    std::vector<std::pair<std::string, Problem>> problems;
    for (const TreeEntry& entry : entries) {
        const QString shown = displayName(entry.path);
        if (!isValidUtf8(nameOf(entry.path))) {
            problems.push_back({entry.path, {shown, lint_text::notUtf8()}});
        }
        if (!isSafeRelativePath(entry.path)) {
            problems.push_back({entry.path, {shown, lint_text::unsafeName()}});
        }
        const QString reason = kindReason(entry.kind);
        if (!reason.isEmpty()) {
            problems.push_back({entry.path, {shown, reason}});
        }
    }
    addClashes(entries, problems);
    addJava(entries, problems);

    std::stable_sort(problems.begin(), problems.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<Problem> sorted;
    sorted.reserve(problems.size());
    for (auto& [path, problem] : problems) {
        sorted.push_back(std::move(problem));
    }
    return sorted;
}

}  // namespace publish
