#pragma once

#include "publish/diagnostics.h"
#include "publish/tree_scan.h"

#include <QString>
#include <QStringList>

#include <vector>

// The rules a runtime tree must pass before it is published: each refuses
// something that would hurt a client on macOS, where file names are compared
// ignoring letter case and Unicode normalisation. Pure functions; any thread.
namespace publish {

namespace lint_text {
QString caseOnly();
QString normalisationOnly();
QString caseAndNormalisation();
QString notUtf8();
QString unsafeName();
QString link();
QString linkOutside();
QString linkBroken();
QString linkLoop();
QString special(EntryKind kind);
QString javaMissing();
QString javaNotRegular();
QString javaNotExecutable();
// "a and b", "a, b and c"
QString pathList(const QStringList& paths);
}  // namespace lint_text

inline constexpr char kJavaPath[] = "bin/java";

// Every problem of the tree, in path order; none when it may be published.
std::vector<Problem> lintTree(const std::vector<TreeEntry>& entries);

}  // namespace publish
