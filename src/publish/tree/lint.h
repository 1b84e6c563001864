#pragma once

#include "publish/common/diagnostics.h"
#include "publish/tree/tree_scan.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <map>
#include <string>
#include <vector>

// A runtime folder as it is to be published (publish/tree): its walk (kinds
// of entries, links inside and outside), the lint rules a client on macOS
// needs it to pass, which platform a program is built for, and names as
// HFS+ stores them.
//
// The rules a runtime tree must pass before it is published. An error
// refuses something that would hurt a client on macOS, where file names are
// compared ignoring letter case and Unicode normalisation; a warning names
// what a client will not reproduce as it lies in the tree. Pure functions;
// any thread.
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
QString executable();
QString emptyFolder();
QString notDecomposed();
// what: the executable it is ("an ELF executable for x86-64").
QString foreignProgram(const QString& what, bool allowed);
// what: the file as it is ("an empty file"), which no system starts.
QString cannotStart(const QString& what);
// "a and b", "a, b and c"
QString pathList(const QStringList& paths);
}  // namespace lint_text

enum class Level { Error, Warning };

struct Finding {
    Level level = Level::Error;
    Problem problem;
};

struct LintOptions {
    bool allowForeignBinaries = false;  // a program of another platform is only a warning
    bool nfd = false;                   // the names are published decomposed
};

// The first bytes (kExecutableHeadSize) of each of the runtime's programs
// that the tree holds as a file, by path.
using ProgramHeads = std::map<std::string, QByteArray>;

// Everything the rules find in the tree, in path order. Errors stop a
// release; warnings do not.
std::vector<Finding> lintTree(const std::vector<TreeEntry>& entries, const ProgramHeads& heads = {},
                              const LintOptions& options = {});

bool hasErrors(const std::vector<Finding>& findings);

// The finding's line on standard error; a warning says so after the path.
std::string findingLine(const Finding& finding);

}  // namespace publish
