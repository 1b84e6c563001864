#pragma once

#include "bootstrapper/manifest.h"
#include "publish/hosts/check_failures.h"

#include <QString>

#include <vector>

// Host skew: whether a client on another host would get another runtime than
// a client on the primary host. Pure function; any thread.
namespace publish {

// The files of other's release that differ from primary's (both manifests
// read with the root "", other's after the host rewrite): listed by one
// only, or with another digest (the bootstrapper keeps a file by its digest
// alone). In path order.
std::vector<CheckFailure> releaseSkew(const RuntimeManifest& primary, const RuntimeManifest& other,
                                      const QString& primaryHost);

}  // namespace publish
