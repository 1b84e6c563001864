"""The soak's plans: everything one run is, drawn from one seed.

A plan names the runtime (its files, their sizes and names), the state of
the install root before the run (what is there, damaged, linked, in the
way) and the faults: what the content hosts do wrong and when, what the disk
does, and when the program is killed. The same seed always gives the same
plan; a plan is plain data (JSON), so a shrunk plan can be run again as it is.
"""

import json
import random
from dataclasses import asdict, dataclass, field

from harness import bounds

JAVA = "bin/java"
SPAWN_HELPER = "lib/jspawnhelper"

# Names from the tricky set: spaces, Cyrillic and other scripts, percent
# signs (also ones that read like escapes), characters a URL must escape,
# decomposed accents, dots, long names.
FOLDER_NAMES = [
    "lib", "conf", "legal", "jmods", "include", "security", "server", "java.base", "man",
    "a b", "Шрифты", "100% sure", "%41%20", "日本語", "Ελληνικά", "#hash", "q?x=1&y=2",
    "plus+sign", "[brackets]", "(paren)", "~tilde", "semi;colon", "it's", "café",
    "cafe\u0301", ".hidden", "back\\slash", "@at $dollar !bang", "x" * 120,
]
FILE_NAMES = [
    "libjvm.so", "modules", "release", "java.security", "classlist", "tzdb.dat",
    "Шрифт обычный.ttf", "ÄÖÜ notice.md", "100% sure.txt", "%41%20.bin", "50%", "%",
    "space at end ", " space at start", "emoji 😀.txt", "日本語.properties", "#x?y=z&w",
    "a+b=c;d", "comma,name", "[1](2)", "~backup~", "it's here", "cafe\u0301.dat",
    ".DS_Store-like", "back\\slash.bin", "y" * 150 + ".jar",
]
LOCALES = [("C", 8), ("C.UTF-8", 4), ("en_US.UTF-8", 3), ("ru_RU.UTF-8", 5)]
HOME_NAMES = ["", "Пользователь café", "with space", "100% home"]

# Kinds of local state: what the install root holds before the run. "base"
# is one of BASES; each other item changes one file, folder or the lock.
BASES = [("no-runtime-folder", 2), ("empty-runtime-folder", 1), ("intact", 3), ("partial", 5)]
FILE_STATES = ["damaged", "truncated-file", "longer", "empty", "symlink-to-victim",
               "hardlink-to-victim", "folder", "pipe", "broken-symlink"]
STRAYS = ["stray-file", "stray-tree", "stray-link-to-file", "stray-link-to-folder",
          "stray-empty-folder"]

# Faults the program must ride out: with only these (and any local state),
# a run must end with status 0.
SURVIVABLE = {"pause", "slow-start", "dropped-connection", "slow-handshake",
              "primary-refused", "primary-stall", "primary-status", "primary-redirect",
              "primary-reset", "primary-truncated", "primary-slow-handshake"}
# Transfer faults, by weight; which need a non-empty body.
TRANSFER_FAULTS = [("reset", 4), ("truncated", 4), ("wrong-bytes", 4), ("wrong-length", 3),
                   ("status", 4), ("redirect", 2), ("stall", 1), ("stall-midway", 1),
                   ("trickle", 1)]
NEEDS_BODY = {"reset", "truncated", "stall-midway", "trickle", "pause"}
# Transfer faults that can hold a pool thread until a limit of the program.
HOLDING = {"stall", "stall-midway", "trickle"}
PRIMARY_FAULTS = [("refused", 3), ("stall", 1), ("status", 3), ("redirect", 1), ("reset", 1),
                  ("truncated", 1), ("slow-handshake", 1)]
FALLBACK_FAULTS = [("refused", 2), ("stall", 1), ("status", 2), ("redirect", 1), ("reset", 1),
                   ("truncated", 1)]

# What each kind of fault and local state is, for the figures.
DESCRIPTIONS = {
    "primary-refused": "primary host: nothing listens (fallback serves)",
    "primary-stall": "primary host: takes the manifest request, never answers",
    "primary-status": "primary host: an error status (403, 404, 500, 502, 503) for the manifest",
    "primary-redirect": "primary host: a redirect for the manifest (never followed)",
    "primary-reset": "primary host: a reset at a random byte of the manifest",
    "primary-truncated": "primary host: the manifest cut short at a random byte, clean close",
    "primary-slow-handshake": "primary host: its TLS handshake held past the 10 s limit",
    "fallback-refused": "fallback host, after the primary failed: nothing listens",
    "fallback-stall": "fallback host: never answers the manifest request",
    "fallback-status": "fallback host: an error status for the manifest",
    "fallback-redirect": "fallback host: a redirect for the manifest",
    "fallback-reset": "fallback host: a reset at a random byte of the manifest",
    "fallback-truncated": "fallback host: the manifest cut short, clean close",
    "slow-handshake": "every new connection's TLS handshake held 0.3 to 3 s (counted per connection)",
    "pause": "a file's body stops for 0.2 to 4 s at a random byte, then goes on",
    "slow-start": "a file's answer begins only after 0.2 to 4 s",
    "dropped-connection": "a file served whole, then its kept-alive connection dropped unannounced",
    "reset": "a file's transfer reset at a random byte",
    "truncated": "a file's body cut short at a random byte, clean close",
    "wrong-bytes": "a file served with one byte changed at a random place",
    "wrong-length": "a file's Content-Length claims fewer bytes than follow",
    "status": "a file answered with 403, 404, 410, 500 or 503",
    "redirect": "a file answered with a redirect to itself (never followed)",
    "stall": "a file's request taken, never answered",
    "stall-midway": "a file's body stops for good at a random byte",
    "trickle": "a file's body, from a random byte, at one byte every 2 s",
    "full-disk": "the runtime folder on a small disk: what is there and 0 to 1.2 × what must be written",
    "read-only": "the runtime folder or one of its folders read-only",
    "kill": "SIGKILL at a random moment of the run",
    "no-runtime-folder": "no runtime folder yet",
    "empty-runtime-folder": "an empty runtime folder",
    "intact": "every file intact",
    "partial": "some files installed",
    "installed": "(the files installed)",
    "damaged": "a file with one byte changed",
    "truncated-file": "a file cut short",
    "longer": "a file with bytes added",
    "empty": "a file emptied",
    "symlink-to-victim": "a file replaced by a symbolic link to a file beside the runtime folder",
    "hardlink-to-victim": "a file replaced by a hard link to a file beside the runtime folder",
    "folder": "a file replaced by a folder with a stray inside",
    "pipe": "a file replaced by a named pipe",
    "broken-symlink": "a file replaced by a broken symbolic link",
    "stray-file": "a foreign file",
    "stray-tree": "a foreign folder tree",
    "stray-link-to-file": "a foreign link to a file beside the runtime folder",
    "stray-link-to-folder": "a foreign link to a folder beside the runtime folder",
    "stray-empty-folder": "a foreign empty folder",
    "folder-link": "a listed folder replaced by a link to a folder beside the runtime folder",
    "stale-lock": "a lock file left by an earlier run",
    "runtime-link": "the runtime folder itself a link to a folder beside it",
}

MAX_PAUSE_S = 4  # well inside the idle limit
MAX_HANDSHAKE_DELAY_S = 3
PRIMARY_HANDSHAKE_DELAY_S = bounds.MANIFEST_LIMIT_S + 2  # past its limit


@dataclass
class Plan:
    seed: int
    locale: str
    home_name: str
    files: dict  # relative path -> size (bin/java is the recording script)
    undeclared: list = field(default_factory=list)  # listed without folder keys
    local: list = field(default_factory=list)  # [kind, path or None]
    faults: list = field(default_factory=list)  # {"kind": ..., options}

    def to_json(self):
        return json.dumps(asdict(self), ensure_ascii=False, sort_keys=True)

    @staticmethod
    def from_json(text):
        return Plan(**json.loads(text))

    def base(self):
        return next(path for kind, path in self.local if kind == "base")

    def fault_kinds(self):
        return [fault["kind"] for fault in self.faults]

    def kill_after_s(self):
        return next((f["after_s"] for f in self.faults if f["kind"] == "kill"), None)

    def only_survivable(self):
        """True when the program must end this run with status 0."""
        return all(kind in SURVIVABLE for kind in self.fault_kinds())

    def time_bound_s(self):
        """The longest the run may take: the program's own limits for what
        the plan makes it wait for, the work at a pace a loaded machine
        still keeps, and a generous margin."""
        kinds = self.fault_kinds()
        wait = 2 * bounds.MANIFEST_LIMIT_S
        if HOLDING & set(kinds):
            wait += bounds.SLOWEST_TRANSFER_S
        for fault in self.faults:
            # A slow handshake holds every connection: a few per pool thread.
            wait += fault.get("pause_s", 0) + fault.get("delay_s", 0) * 8
        wait += bounds.REPORT_SHOWN_S + bounds.QUARANTINE_LIMIT_S + bounds.INPUT_LIMIT_S
        work = sum(self.files.values()) / 2e6 + 0.05 * len(self.files)
        return round(wait + 3 * work + 60)


def weighted(rng, choices):
    names = [name for name, _ in choices]
    return rng.choices(names, weights=[weight for _, weight in choices])[0]


def draw_size(rng):
    roll = rng.random()
    if roll < 0.08:
        return 0
    if roll < 0.65:
        return rng.randint(1, 16 << 10)
    if roll < 0.92:
        return rng.randint(16 << 10, 512 << 10)
    return rng.randint(512 << 10, 4 << 20)


def draw_files(rng):
    """{relative path: size}: bin/java, often lib/jspawnhelper, then names
    from the tricky set in folders up to ten deep; sometimes one large file."""
    count = weighted(rng, [(rng.randint(1, 10), 3), (rng.randint(10, 60), 5),
                           (rng.randint(60, 300), 2)])
    files = {JAVA: 0}
    if rng.random() < 0.7:
        files[SPAWN_HELPER] = rng.randint(1000, 20000)
    folders = [[]]
    while len(files) < count + 1:
        parent = rng.choice(folders)
        if rng.random() < 0.3 and len(parent) < 10:
            folders.append(parent + [rng.choice(FOLDER_NAMES)])
            continue
        name = "/".join(parent + [rng.choice(FILE_NAMES)])
        if name in files or any(other.startswith(name + "/") for other in files) or any(
                name.startswith(other + "/") for other in files):
            continue
        files[name] = draw_size(rng)
    if rng.random() < 0.15:
        for name in rng.sample(sorted(files), 1):
            if name != JAVA:
                files[name] = rng.randint(8 << 20, 40 << 20)
    return files


def table_order(name):
    """The order the program walks its files in: path by path, byte by byte."""
    return [part.encode() for part in name.split("/")]


def folders_of(files):
    """Every folder on the way to a listed file, as a relative path."""
    folders = set()
    for name in files:
        parts = name.split("/")[:-1]
        for depth in range(1, len(parts) + 1):
            folders.add("/".join(parts[:depth]))
    return sorted(folders)


def draw_local(rng, files):
    base = weighted(rng, BASES)
    local = [["base", base]]
    if base not in ("intact", "partial"):
        return local
    installed = sorted(files) if base == "intact" else sorted(
        name for name in files if rng.random() < 0.6)
    local.append(["installed", installed])
    for name in rng.sample(installed, min(len(installed), rng.randint(0, 6))):
        if name == JAVA and rng.random() < 0.5:
            continue
        local.append([rng.choice(FILE_STATES), name])
    folders = folders_of(files)
    for _ in range(rng.randint(0, 5)):
        local.append([rng.choice(STRAYS), rng.choice([""] + folders)])
    if folders and rng.random() < 0.08:
        local.append(["folder-link", rng.choice(folders)])
    if rng.random() < 0.3:
        local.append(["stale-lock", None])
    if rng.random() < 0.03:
        local.append(["runtime-link", None])
    return local


def to_download(files, local):
    """The files the run has to fetch, as far as the plan says."""
    installed = set(next((paths for kind, paths in local if kind == "installed"), []))
    changed = {path for kind, path in local if kind in FILE_STATES}
    linked = [path for kind, path in local if kind == "folder-link"]
    whole = any(kind == "runtime-link" for kind, _ in local)
    return sorted(name for name in files
                  if whole or name not in installed or name in changed
                  or any(name.startswith(folder + "/") for folder in linked))


def draw_faults(rng, files, local):
    faults = []
    if rng.random() < 0.35:
        kind = weighted(rng, PRIMARY_FAULTS)
        faults.append({"kind": "primary-" + kind, **manifest_fault_options(rng, kind)})
        if rng.random() < 0.3:
            kind = weighted(rng, FALLBACK_FAULTS)
            faults.append({"kind": "fallback-" + kind, **manifest_fault_options(rng, kind)})
    if rng.random() < 0.3:
        faults.append({"kind": "slow-handshake",
                       "delay_s": round(rng.uniform(0.3, MAX_HANDSHAKE_DELAY_S), 2)})

    fetched = to_download(files, local)
    in_order = sorted(fetched, key=table_order)
    rng.shuffle(fetched)
    targets = iter(fetched)
    for _ in range(rng.randint(1, 8)):
        file_fault(rng, targets, files, faults, rng.choice(["pause", "slow-start",
                                                            "dropped-connection"]))
    fatal = weighted(rng, [(0, 9), (1, 8), (2, 3)])
    if fatal == 2 and len(in_order) > 1 and rng.random() < 0.5:
        # Two neighbours in the program's order: both in flight at once, so
        # two failures race to report.
        first = rng.randrange(len(in_order) - 1)
        targets = iter([name for name in in_order[first:first + 2]
                        if not any(f.get("file") == name for f in faults)])
    for _ in range(fatal):
        file_fault(rng, targets, files, faults, weighted(rng, TRANSFER_FAULTS))

    if rng.random() < 0.08 and not any(kind == "runtime-link" for kind, _ in local):
        faults.append({"kind": "full-disk", "room": round(rng.uniform(0, 1.2), 3)})
    base = local[0][1]
    if rng.random() < 0.08 and base != "no-runtime-folder":
        installed = next((paths for kind, paths in local if kind == "installed"), [])
        faults.append({"kind": "read-only", "folder": rng.choice([""] + folders_of(installed))})
    if rng.random() < 0.35:
        faults.append({"kind": "kill", "after_s": round(rng.uniform(0.05, expected_s(files, faults)), 2)})
    return faults


def manifest_fault_options(rng, kind):
    if kind == "status":
        return {"status": rng.choice([403, 404, 500, 502, 503])}
    if kind == "redirect":
        return {"status": rng.choice([301, 302, 307, 308])}
    if kind in ("reset", "truncated"):
        return {"at": round(rng.random(), 3)}  # a fraction of the manifest
    return {}


def file_fault(rng, targets, files, faults, kind):
    """Adds kind on the next file still free for it, if there is one."""
    for name in targets:
        size = files[name]
        if kind in NEEDS_BODY and size == 0:
            continue
        fault = {"kind": kind, "file": name}
        if kind in NEEDS_BODY or kind in ("wrong-length", "wrong-bytes"):
            fault["at"] = strike_at(rng, size, whole=kind in NEEDS_BODY)
        if kind == "pause":
            fault["pause_s"] = round(rng.uniform(0.2, MAX_PAUSE_S), 2)
        if kind == "slow-start":
            fault["delay_s"] = round(rng.uniform(0.2, MAX_PAUSE_S), 2)
        if kind == "status":
            fault["status"] = rng.choice([403, 404, 410, 500, 503])
        if kind == "redirect":
            fault["status"] = rng.choice([301, 302, 303, 307, 308])
        faults.append(fault)
        return


def strike_at(rng, size, whole=False):
    """A random byte of a body of size, often one at its very start or end;
    with whole, also after the last byte (a reset just as the digest check
    would start)."""
    if size and rng.random() < 0.25:
        return rng.choice([0, 1, size - 1] + ([size] if whole else []))
    return rng.randrange(size) if size else 0


def expected_s(files, faults):
    """About how long the run takes, for a kill at a random moment of it."""
    seconds = 1.0 + sum(files.values()) / 30e6 + 0.01 * len(files)
    for fault in faults:
        seconds += fault.get("pause_s", 0) + fault.get("delay_s", 0)
        if fault["kind"] in ("primary-stall", "primary-slow-handshake"):
            seconds += bounds.MANIFEST_LIMIT_S
    return seconds


def draw(seed):
    """The plan of the run with this seed."""
    rng = random.Random(seed)
    files = draw_files(rng)
    undeclared = sorted(name for name in files if "/" in name and rng.random() < 0.05)
    local = draw_local(rng, files)
    return Plan(seed=seed, locale=weighted(rng, LOCALES), home_name=rng.choice(HOME_NAMES),
                files=files, undeclared=undeclared, local=local,
                faults=draw_faults(rng, files, local))


def run_seed(soak_seed, number):
    """The seed of the soak's run number (from 0): a plain number that
    reproduces that run alone."""
    return random.Random(f"{soak_seed}/{number}").randrange(1, 10**9)
