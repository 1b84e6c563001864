#pragma once

#include "publish/hosts/check_report.h"
#include "publish/hosts/host_check.h"

#include <QString>

#include <functional>
#include <vector>

// The check of the content hosts (publish/hosts): each host asked as the
// bootstrapper asks (host names, manifest URL, the transfers and how each
// ended), what fails a client (failures, unreachable URL hosts, a fallback
// with another release, headers a cache acts on), the report and its exit
// status, and a private certificate authority for the run.
//
// The check of the content hosts as one run: every host at once, in one event
// loop on the calling thread.
namespace publish {

struct CheckEvents {
    // A host whose file URLs name a host that cannot be reached.
    std::function<void(const HostReport&, const UnreachableHost&)> unreachable;
    // After each file of any host: every host's report so far.
    std::function<void(const std::vector<const HostReport*>&)> progress;
};

// Asks each host for its manifest, then for every file, all hosts at the
// same time; a host other than primaryHost, when primaryHost is among hosts,
// has its release compared with the primary's (HostReport::skew). The
// calling thread must have a QCoreApplication and run no event loop of its
// own: the run's loop is the only one. Reports in the order of hosts.
std::vector<HostReport> checkHosts(const QString& primaryHost, const std::vector<QString>& hosts,
                                   const CheckSettings& settings, const CheckEvents& events = {});

}  // namespace publish
