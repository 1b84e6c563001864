"""What must hold after every soak run, whatever its faults, and what the
faults did: each breach is a [name, detail] pair on the run's Trial.

After the faulty run: it ended within the bounds the program promises; it
ended with status 0 and a complete, intact, started runtime, or with status
1 after exactly one report, shown for five seconds, whose text is one of the
program's (and one the plan's faults can cause), or by the planned kill;
nothing beyond the runtime folder and the lock changed; a run with only
faults the program must ride out ended with status 0. After the clean run:
it converged to the intact runtime, fetching exactly the files that were
missing or damaged, and again nothing beyond changed.
"""

import os
import stat
import urllib.parse

import plans
from harness import bounds, texts
from harness.manifest import MANIFEST_PATH
from harness.tree import files_below, snapshot
from harness.window_trace import HANDED_OVER

# Lines reach the harness a moment after the program wrote them.
ARRIVAL_TOLERANCE_S = 0.25
# Reports no fault of a soak plan can cause: its manifests are whole and
# well-formed, its runtimes start, its xattr is there.
UNCAUSED = {"invalid-path", "digest-error", "no-platform-data", "unexpected", "quarantine",
            "start-failed", "root-directory"}
# Reports about the manifest's hosts: only a failing fallback causes them.
FROM_FALLBACK = {"fallback-timeout", "fallback-status", "fallback-network"}


def requested_files(run):
    """The runtime files the run asked any host for (relative paths, with
    repeats), however the program escaped them."""
    prefix = "/files/"
    return sorted(urllib.parse.unquote(path)[len(prefix):]
                  for host in ("primary", "fallback") for path in run.requests(host)
                  if path.startswith(prefix))


def real_folder_path(root, folders):
    """True when root and each of folders below it (relative names, one
    level each) is a folder, not a link or anything else."""
    path = root
    for part in [""] + folders:
        path = os.path.join(path, part) if part else path
        if not os.path.lexists(path) or not stat.S_ISDIR(os.lstat(path).st_mode):
            return False
    return True


def needing_download(home, runtime):
    """The listed files that are not there intact: not a plain file with the
    right bytes at the end of a path of plain folders."""
    need = []
    for name, data in runtime.files.items():
        parts = name.split("/")
        full = home.path(name)
        intact = (real_folder_path(home.runtime_dir, parts[:-1]) and os.path.lexists(full)
                  and stat.S_ISREG(os.lstat(full).st_mode))
        if intact:
            with open(full, "rb") as stream:
                intact = stream.read() == data
        if not intact:
            need.append(name)
    return sorted(need)


def runtime_state(home, runtime):
    """None when the runtime folder holds exactly the runtime (its files and
    their folders, nothing else, no links), else what is wrong."""
    if os.path.islink(home.runtime_dir) or not os.path.isdir(home.runtime_dir):
        return "the runtime folder is not a folder"
    folders = set(plans.folders_of(runtime.files))
    wrong = []
    for name, entry in snapshot(home.runtime_dir).items():
        if stat.S_ISDIR(entry.kind) and name in folders:
            continue
        if stat.S_ISREG(entry.kind) and name in runtime.files:
            continue
        wrong.append(name)
    files = files_below(home.runtime_dir)
    damaged = [name for name, data in runtime.files.items() if files.get(name) != data]
    if wrong or damaged:
        return f"foreign or special: {sorted(wrong)[:5]}; missing or damaged: {sorted(damaged)[:5]}"
    return None


def end_line(lines):
    return any(line.split(" ", 1)[0] in ("DONE", "ERROR", "TIMEOUT")
               for stream in lines.values() for line in stream)


def injected(plan, run, placed, lang):
    """{fault kind: times it struck in this run}. A transfer fault strikes
    when its file is asked for; a manifest fault when that host's request
    ended; a slow handshake once a connection; a disk fault when the run
    reached the runtime folder's files; the kill when it came in time."""
    asked = set(requested_files(run))
    primary_own = any(f["kind"] == "primary-slow-handshake" for f in plan.faults)
    counts = {}

    def add(kind, times=1):
        if times:
            counts[kind] = counts.get(kind, 0) + times

    reached_files = texts.STATUS[lang][1] in run.texts()
    for fault in plan.faults:
        kind = fault["kind"]
        if "file" in fault:
            add(kind, int(fault["file"] in asked))
        elif kind.startswith("primary-"):
            add(kind, int(end_line(run.request_log(1))))
        elif kind.startswith("fallback-"):
            add(kind, int(end_line(run.request_log(2))))
        elif kind == "slow-handshake":
            add(kind, sum(1 for e in run.events if e["kind"] == "slow-handshake"
                          and not (primary_own and e["host"] == "primary")))
        elif kind in ("full-disk", "read-only"):
            add(kind, int(kind in placed and reached_files))
        elif kind == "kill":
            add(kind, int(run.killed is not None))
    return counts


class Checker:
    def __init__(self, plan, home, runtime, config, trial):
        self.plan = plan
        self.home = home
        self.runtime = runtime
        self.config = config
        self.trial = trial
        self.lang = texts.language(plan.locale)

    def breach(self, invariant, detail):
        self.trial.breaches.append([invariant, detail])

    def reports(self, run):
        return [text for text in run.texts() if text not in texts.STATUS[self.lang]]

    def faulty_run(self, run, bound, before, after):
        took = run.exit_time - run.started
        if run.hung or took > bound:
            self.breach("ended-in-time", f"still running after {took:.1f} s (bound {bound} s)")
        killed = run.killed is not None
        reports = self.reports(run)
        if len(reports) > 1:
            self.breach("one-report", f"{len(reports)} reports shown: {reports}")
        if killed:
            if run.exit_code != -9:
                self.breach("exit-status", f"killed, yet status {run.exit_code}")
        elif run.exit_code == 0:
            self.succeeded(run, "intact-on-success")
            if reports:
                self.breach("one-report", f"status 0 after a report: {reports}")
        elif run.exit_code == 1:
            self.failed(run, reports)
        elif not run.hung:
            self.breach("exit-status", f"status {run.exit_code}")
        if after != before:
            self.breach("outside-unchanged", changes(before, after))
        if self.plan.only_survivable() and not killed and run.exit_code != 0:
            self.breach("rides-out", "only faults the program must ride out, yet status "
                        f"{run.exit_code}: {reports}")

    def succeeded(self, run, invariant):
        wrong = runtime_state(self.home, self.runtime)
        if wrong:
            self.breach(invariant, wrong)
        if run.java is None:
            self.breach(invariant, "status 0, yet the runtime did not start")

    def failed(self, run, reports):
        if not reports:
            self.breach("one-report", "status 1 without a report shown")
            return
        text = reports[-1]
        if run.texts()[-1] != text:
            self.breach("one-report", f"a status text after the report: {run.texts()}")
        kind = texts.report_kind(text, self.home.runtime_dir, self.runtime.files,
                                 self.config.fallback, self.plan.locale)
        self.trial.report = kind
        if kind is None:
            self.breach("known-text", f"not one of the program's texts: {text!r}")
        elif kind in UNCAUSED or (kind in FROM_FALLBACK and not any(
                f["kind"].startswith("fallback-") for f in self.plan.faults)):
            self.breach("known-text", f"no fault of the plan causes {kind}: {text!r}")
        calls = [t for t, line in run.stderr if line == HANDED_OVER]
        shown = run.texts().index(text)
        if shown < len(calls):
            on_screen = run.exit_time - calls[shown]
            if on_screen < bounds.REPORT_SHOWN_S - ARRIVAL_TOLERANCE_S:
                self.breach("shown-five-seconds", f"exit {on_screen:.2f} s after the report")
        if os.path.exists(self.home.record_dir) and kind != "start-failed":
            self.breach("not-started-on-error", f"the runtime started, yet: {text!r}")

    def clean_run(self, run, bound, minimum, before, after):
        took = run.exit_time - run.started
        if run.hung or took > bound:
            self.breach("ended-in-time", f"clean run still running after {took:.1f} s")
        if run.exit_code != 0:
            self.breach("converges", f"clean run: status {run.exit_code}: {self.reports(run)}")
        else:
            self.succeeded(run, "converges")
        fetched = requested_files(run)
        self.trial.downloads, self.trial.minimum = len(fetched), len(minimum)
        if run.exit_code == 0 and fetched != minimum:
            extra = sorted(set(fetched) - set(minimum)) or [
                name for name in fetched if fetched.count(name) > 1]
            missed = sorted(set(minimum) - set(fetched))
            self.breach("minimal-downloads", f"fetched {len(fetched)}, needed {len(minimum)}: "
                        f"more {extra[:5]}, fewer {missed[:5]}")
        if run.requests("primary").count(MANIFEST_PATH) != 1:
            self.breach("converges", "clean run: the manifest not asked for once")
        if after != before:
            self.breach("outside-unchanged", "clean run: " + changes(before, after))


def changes(before, after):
    changed = sorted(name for name in set(before) | set(after) if before.get(name) != after.get(name))
    return f"{len(changed)} entries changed beyond the runtime folder: {changed[:5]}"
