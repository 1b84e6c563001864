"""docs/reliability.md from a soak's work folder (results.jsonl, soak.json,
crowd.json): the runs, the faults by kind, the kills, the breaches, the
clean runs' downloads against the minimum, and the many-clients figures."""

import collections
import json
import os
import platform

import plans
from harness import bounds

# Breaches the soak found, each mended and kept as a plain end-to-end test:
# (seed, invariant, what was wrong, how it was mended, the test).
FINDINGS = [
    (698210842, "outside-unchanged, converges",
     "a runtime folder that was itself a link to a folder elsewhere was followed: the run "
     "deleted that folder's files as foreign and installed the runtime into it",
     "under the install-root lock, a link in the runtime folder's place is removed (never "
     "what it leads to) and a real folder made (src/bootstrapper/bootstrapper.cpp)",
     "tests/e2e/test_hostile.py, runtime_folder_is_a_link"),
]


def machine():
    model = "unknown CPU"
    with open("/proc/cpuinfo", encoding="utf-8") as stream:
        for line in stream:
            if line.startswith("model name"):
                model = line.split(":", 1)[1].strip()
                break
    with open("/proc/meminfo", encoding="utf-8") as stream:
        memory = int(stream.readline().split()[1]) // 1024
    return (f"{model}, {os.cpu_count()} cores, {memory / 1024:.0f} GB RAM, "
            f"Linux {platform.release()}, Python {platform.python_version()}")


def load(work):
    with open(os.path.join(work, "soak.json"), encoding="utf-8") as stream:
        soak = json.load(stream)
    with open(os.path.join(work, "results.jsonl"), encoding="utf-8") as stream:
        rows = [json.loads(line) for line in stream if line.strip()]
    crowd = None
    if os.path.exists(os.path.join(work, "crowd.json")):
        with open(os.path.join(work, "crowd.json"), encoding="utf-8") as stream:
            crowd = json.load(stream)
    return soak, rows, crowd


def write(work, docs):
    """Writes docs/reliability.md; returns a line saying where."""
    soak, rows, crowd = load(work)
    trials = [row["trial"] for row in rows]
    injected = collections.Counter()
    planned = collections.Counter()
    for row in rows:
        injected.update(row["trial"]["injected"])
        planned.update(set(row["plan"]["faults"]))
    local = collections.Counter(kind for row in rows for kind in set(row["plan"]["local"]))
    faults = sum(injected.values())
    kills = injected.get("kill", 0)
    broken = [t for t in trials if t["breaches"]]
    ended = collections.Counter(
        "killed" if t["killed"] else f"status {t['exit_code']}" for t in trials)
    reports = collections.Counter(t["report"] for t in trials if t["exit_code"] == 1)
    survivable = [row for row in rows if row["plan"]["survivable"] and not row["trial"]["killed"]]

    lines = [
        "# Reliability: the fault soak", "",
        "Real output of `bash scripts/soak.sh` (see README.md, section Fault soak); do not "
        "edit by hand.", "",
        f"Seed {soak['seed']}, {len(trials)} runs ({soak['runs']} planned"
        + (f", at most {soak['minutes']} minutes" if soak.get("minutes") else "")
        + f"), {soak['jobs']} at a time, each in its own home and private namespace; "
        f"{soak['seconds'] / 60:.0f} minutes on {soak['date']}. Machine: {machine()}.", "",
        "Each run draws its plan from its own seed: a runtime of 1 to 300 files (empty to "
        "40 MB, names with spaces, Cyrillic and other scripts, percent signs, characters a "
        "URL must escape, folders up to ten deep), the install root's state before the run, "
        "and faults of the content hosts (Python fault hosts, real HTTPS on loopback), the "
        "disk and the process, each at a random byte of a random transfer or a random "
        "moment. Then one clean run against good hosts. `bash scripts/soak.sh --replay SEED` "
        "runs one plan again; `--minimize SEED` shrinks it.", "",
        "## Summary", "",
        "| runs | faults injected | kills | runs with a breach | status 0 | status 1 | killed |",
        "|---|---|---|---|---|---|---|",
        f"| {len(trials)} | {faults} | {kills} | {len(broken)} | {ended.get('status 0', 0)} | "
        f"{ended.get('status 1', 0)} | {ended.get('killed', 0)} |", "",
        f"Runs whose only faults the program must ride out (and not killed): {len(survivable)}, "
        f"of which ended with status 0: "
        f"{sum(1 for row in survivable if row['trial']['exit_code'] == 0)}.", "",
        "## Faults injected, by kind", "",
        "A fault counts when it struck: a transfer fault when its file was asked for, a "
        "manifest fault when that request ended, a slow handshake once a connection, a disk "
        "fault when the run reached the runtime's files, a kill when the program was still "
        "running.", "",
        "| fault | what | runs planned | struck |", "|---|---|---|---|"]
    for kind in sorted(planned, key=lambda k: (-injected.get(k, 0), k)):
        lines.append(f"| {kind} | {plans.DESCRIPTIONS.get(kind, '')} | {planned[kind]} | "
                     f"{injected.get(kind, 0)} |")
    lines += ["", "## The install root before the runs", "", "| state | what | runs |",
              "|---|---|---|"]
    for kind in sorted(local, key=lambda k: (-local[k], k)):
        if kind != "installed":
            lines.append(f"| {kind} | {plans.DESCRIPTIONS.get(kind, '')} | {local[kind]} |")
    lines += ["", "## How the faulty runs ended", "", "| end | runs |", "|---|---|"]
    lines += [f"| {end} | {count} |" for end, count in sorted(ended.items())]
    lines += ["", "Reports shown by the runs that ended with status 1, by kind "
              "(`harness/texts.py`):", "", "| report | runs |", "|---|---|"]
    lines += [f"| {kind} | {count} |" for kind, count in sorted(reports.items(), key=str)]

    lines += ["", "## Invariants", "",
              "Checked after every run; a breach is printed with the seed that reproduces it.", "",
              f"- **ended-in-time**: the run ended within the limits the program promises for "
              f"what its plan makes it wait for ({bounds.MANIFEST_LIMIT_S} s a manifest request, "
              f"{bounds.SLOWEST_TRANSFER_S} s for a stalled or trickling transfer, "
              f"{bounds.REPORT_SHOWN_S} s on screen, {bounds.QUARANTINE_LIMIT_S} s for xattr), "
              "its work at a pace a loaded machine keeps, and 60 s more.",
              "- **exit-status**: status 0, status 1, or killed by the planned SIGKILL.",
              "- **intact-on-success**: status 0 leaves exactly the runtime (nothing foreign, no "
              "link or special file) and the runtime started.",
              "- **one-report**: never two reports; status 1 only after one, shown last.",
              "- **known-text**: the report is one of the program's texts and one a fault of "
              "the plan can cause.",
              f"- **shown-five-seconds**: status 1 no earlier than {bounds.REPORT_SHOWN_S} s after "
              "the report was handed to the window.",
              "- **not-started-on-error**: a failed run never starts the runtime.",
              "- **outside-unchanged**: nothing below the home but the runtime folder and the "
              "lock changed: a sentinel tree, the victims of the planted links (content, mode, "
              "time, inode).",
              "- **rides-out**: a run whose faults the program must ride out (pauses and slow "
              "starts inside the limits, slow handshakes, dropped kept-alive connections, a "
              "failing primary with a good fallback) ends with status 0.",
              "- **converges**: the clean run after every faulty run ends with status 0 and the "
              "intact, started runtime.",
              "- **minimal-downloads**: the clean run fetches exactly the files that were missing "
              "or damaged, each once."]

    lines += ["", "## Breaches", ""]
    if broken:
        lines += ["| seed | invariant | detail |", "|---|---|---|"]
        for t in broken:
            for invariant, detail in t["breaches"]:
                lines.append(f"| {t['seed']} | {invariant} | {detail.replace('|', '/')} |")
    else:
        lines.append(f"None in these {len(trials)} runs.")
    lines += ["", "Found by earlier soaks, mended, and kept as plain end-to-end tests:", ""]
    if FINDINGS:
        lines += ["| seed | invariant | what was wrong | mended | test |", "|---|---|---|---|---|"]
        lines += [f"| {' | '.join(map(str, finding))} |" for finding in FINDINGS]
    else:
        lines.append("None.")

    downloads = sum(t["downloads"] for t in trials)
    minimum = sum(t["minimum"] for t in trials)
    differing = sum(1 for t in trials if t["downloads"] != t["minimum"])
    lines += ["", "## Convergence", "",
              "After every faulty run, one clean run against good hosts. The minimum is what "
              "the faulty run left missing or damaged (read from the disk before the clean "
              "run): not a plain file with the right bytes at the end of a path of plain "
              "folders.", "",
              "| clean runs | files fetched | minimum | runs fetching other than the minimum |",
              "|---|---|---|---|",
              f"| {len(trials)} | {downloads} | {minimum} | {differing} |"]
    if crowd:
        lines += crowd_section(crowd)
    os.makedirs(docs, exist_ok=True)
    path = os.path.join(docs, "reliability.md")
    with open(path, "w", encoding="utf-8") as stream:
        stream.write("\n".join(lines) + "\n")
    return f"wrote {path}"


def crowd_section(crowd):
    limits = crowd["limits"]
    debian = crowd.get("debian_limits") or {}
    times = crowd["client_s"]
    lines = [
        "", "## Many clients at once", "",
        f"{crowd['clients']} bootstrappers started together, each with its own home, against "
        "one nginx with the project's content host configuration (deploy/nginx, the "
        "harness's nginx.conf around it), on loopback in one private namespace. The runtime: "
        f"{crowd['files']} files, {crowd['runtime_bytes'] / 1e6:.1f} MB. "
        + ("Every client finished with status 0 and an intact, started runtime."
           if crowd["ok"] else "**Not every client finished intact:** "
           + "; ".join(crowd["wrong"])), "",
        "| figure | value |", "|---|---|",
        f"| wall time, first start to last exit | {crowd['wall_s']:.2f} s |",
        f"| one client, min / median / max | {times['min']:.2f} / {times['median']:.2f} / "
        f"{times['max']:.2f} s |",
        f"| requests at the origin | {crowd['requests']} ({crowd['clients']} × "
        f"{crowd['files'] + 1}) |",
        f"| bytes sent by the origin (headers included) | {crowd['bytes_sent'] / 1e6:.1f} MB "
        f"(bodies needed: {crowd['body_bytes_needed'] / 1e6:.1f} MB) |",
        f"| connections opened | {crowd['connections']} |",
        f"| connections open at once, at most | {crowd['peak_connections']} |",
        f"| nginx workers | {crowd['workers']} |", "",
        "Each client holds at most its pool (min(4, cores): "
        f"{crowd['pool']} here, 4 on a Mac) plus the connection its manifest came over, "
        "until it exits. nginx's limits against that:", "",
        "| limit | as run here | Debian's nginx.conf with the template | needed by "
        f"{crowd['clients']} clients | met |", "|---|---|---|---|---|",
        f"| worker_connections (one worker may get them all) | {limits['worker_connections']} | "
        f"{debian.get('worker_connections', '–')} | {crowd['clients']} × (4 + 1) = "
        f"{crowd['needed_on_macs']} | "
        f"{'yes' if crowd['limits_ok'] else '**no**'} |",
        f"| keepalive_requests (requests a connection serves) | {limits['keepalive_requests']} | "
        f"{debian.get('keepalive_requests', '–')} | about {crowd['requests_per_connection']} "
        "a connection here (more only means a new connection) | yes |",
        f"| keepalive_timeout (idle seconds a connection is kept) | "
        f"{limits['keepalive_timeout']} | {debian.get('keepalive_timeout', '–')} | a client "
        "is never idle that long between two files | yes |", "",
        "See deploy/nginx/capacity.md for the hosts' sizing."]
    return lines
