#pragma once

#include <QString>

#include <string>

// Names in the form macOS's HFS+ volumes store them. HFS+ decomposes every
// name it is given and lists it decomposed, so a file published under a
// precomposed name is listed under another name than the manifest's on
// those volumes. APFS keeps names as written: a name already in this form
// reads back the same on both. Pure functions; any thread.
namespace publish {

// The name decomposed as HFS+ does it: NFD by the tables of Unicode 3.2 (as
// Mac OS X 10.3 and later), leaving U+2000 to U+2FFF, U+F900 to U+FAFF and
// U+2F800 to U+2FAFF as they are.
QString hfsDecomposed(const QString& name);

// The relative path ('/' between names, UTF-8) with each name so decomposed.
// A name that is not valid UTF-8 is kept as it is.
std::string hfsDecomposedPath(const std::string& path);

}  // namespace publish
