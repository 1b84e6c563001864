/*
 * Splits a '/'-separated relative path at its last slash. A path without a slash has an empty
 * parent and is its own name.
 */
#include "publish/common/relative_path.h"

namespace publish {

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

}  // namespace publish
