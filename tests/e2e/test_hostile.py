"""Hostile hosts, a hostile local disk and rough process ends.

Every failing run must end the same way: its text shown, exit status 1 in
bounded time, java never started, nothing outside the runtime folder changed
(a sentinel tree and a victim file beside it: content, mode, inode). The next
run against good hosts must then end with the correct runtime.
"""

import base64
import hashlib
import json
import os
import re
import stat
from dataclasses import dataclass
from types import SimpleNamespace

import pytest

from harness import texts
from harness.hosts import HostPlan
from harness.manifest import MANIFEST_PATH, PLATFORM, Runtime
from harness.runtimes import gzip_of_zeros, java_script, pseudo_random, sample_runtime
from harness.sentinel import make_sentinel, outside, snapshot_outside
from harness.tree import files_below
from scenarios import case as param
from scenarios import scenario, uses

MODULES = "lib/modules"
MB = 1 << 20
# The five seconds on screen, the limits of the program, slack for a busy machine.
BOUND_S = 60


def install(home, runtime, damaged=()):
    """Writes the runtime's files, those named in damaged with wrong bytes."""
    for relative, content in runtime.files.items():
        full = home.path(relative)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "wb") as stream:
            stream.write(b"damaged" if relative in damaged else content)


def plant_links(home, runtime):
    """Every kind of entry that must never be written through or opened."""
    install(home, runtime)
    root = outside(home)
    os.remove(home.path(MODULES))  # damaged, and shared with the victim
    os.link(os.path.join(root, "victim"), home.path(MODULES))
    os.remove(home.path("release"))  # a link to a file outside
    os.symlink(os.path.join(root, "tree", "kept"), home.path("release"))
    os.remove(home.path("lib/server/libjvm.so"))  # a named pipe
    os.mkfifo(home.path("lib/server/libjvm.so"))
    conf = home.path("conf")  # a declared folder that leads outside
    for folder, _, files in os.walk(conf, topdown=False):
        for name in files:
            os.remove(os.path.join(folder, name))
        os.rmdir(folder)
    os.symlink(os.path.join(root, "tree"), conf)


def link_runtime_folder(home, runtime):
    """The runtime folder itself a link to the sentinel's tree."""
    os.makedirs(home.install_root, exist_ok=True)
    os.symlink(os.path.join(outside(home), "tree"), home.runtime_dir)


def unlistable_folder(home, runtime):
    install(home, runtime)
    foreign = home.path("lib/foreign")
    os.makedirs(foreign)
    with open(os.path.join(foreign, "stray"), "w", encoding="ascii") as stream:
        stream.write("stray")
    os.chmod(foreign, 0)


def serving(runtime, config):
    return HostPlan().serve_runtime(runtime, config.primary)


def escaping_manifest(runtime, config):
    """The runtime's manifest with one more name, deep down, that leads out of
    the runtime folder to the victim."""
    manifest = json.loads(runtime.manifest(config.primary))
    manifest[PLATFORM]["/lib"]["../../outside/victim"] = [
        "0" * 32, 1, "https://" + config.primary + "/files/" + MODULES]
    return json.dumps(manifest).encode()


def one_byte_wrong(content):
    return content[:100] + bytes([content[100] ^ 1]) + content[101:]


def network_error(home, config):
    return re.escape(texts.network_error(home.path(MODULES)))


def refused(home, config):
    return "SSL handshake failed.*"


def damaged_text(home, config):
    before, after = texts.damaged("\0").split("\0")
    return re.escape(before + home.runtime_dir + "/") + ".*" + re.escape(after)


@dataclass
class Hostile:
    plans: object  # (runtime, config) -> (primary plan, fallback plan)
    text: object  # (home, config) -> a pattern of the last text shown; None: none shown
    seconds: int  # expected duration, for scheduling
    prepare: object = None  # (home, runtime) -> None, before the run
    faults: object = None  # home -> extra keys of the namespace driver's plan
    fails: bool = True  # False: the run itself must succeed
    exit_code: int = 1


CASES = {
    # Certificates from the trusted authority that are still unfit, on both
    # hosts (one from an untrusted authority: test_fatal.py).
    **{f"{kind}_certificate": Hostile(
        lambda rt, c, kind=kind: (HostPlan(faulty=kind).serve_runtime(rt, c.primary),
                                  HostPlan(faulty=kind).serve_runtime(rt, c.primary)),
        refused, 8)
       for kind in ("expired", "wrong_name")},
    # Misbehaving file transfers.
    "file_trickles": Hostile(
        lambda rt, c: (serving(rt, c).misbehave("/files/" + MODULES, rt.files[MODULES], "trickle"),
                       HostPlan()),
        network_error, 45),
    "file_reset_midway": Hostile(
        lambda rt, c: (serving(rt, c).misbehave("/files/" + MODULES, rt.files[MODULES],
                                                "reset_midway"), HostPlan()),
        network_error, 8),
    "file_short_body": Hostile(
        lambda rt, c: (serving(rt, c).misbehave("/files/" + MODULES, rt.files[MODULES],
                                                "short_body"), HostPlan()),
        network_error, 8),
    # Sent compressed although asked for as stored: a few hundred kilobytes
    # that would inflate to 256 MiB on the disk. Written as sent, it fails its
    # digest and is removed.
    "file_compressed_bomb": Hostile(
        lambda rt, c: (serving(rt, c).serve("/files/" + MODULES, gzip_of_zeros(256 * MB),
                                            headers={"Content-Encoding": "gzip"}), HostPlan()),
        lambda home, c: re.escape(texts.damaged(home.path(MODULES))), 8),
    "file_one_byte_wrong": Hostile(
        lambda rt, c: (serving(rt, c).serve("/files/" + MODULES, one_byte_wrong(rt.files[MODULES])),
                       HostPlan()),
        lambda home, c: re.escape(texts.damaged(home.path(MODULES))), 8),
    # Manifests that are not what they claim.
    "manifest_html": Hostile(
        lambda rt, c: (HostPlan().serve(MANIFEST_PATH, b"<!DOCTYPE html><html><body>Sign in"
                                                       b"</body></html>"), HostPlan()),
        lambda home, c: re.escape(texts.no_platform_data()), 8),
    "manifest_truncated": Hostile(
        lambda rt, c: (HostPlan().serve(MANIFEST_PATH, rt.manifest(c.primary)[:-40]), HostPlan()),
        lambda home, c: re.escape(texts.no_platform_data()), 8),
    "manifest_leads_outside": Hostile(
        lambda rt, c: (HostPlan().serve(MANIFEST_PATH, escaping_manifest(rt, c)), HostPlan()),
        lambda home, c: re.escape(texts.invalid_path("../../outside/victim")), 8,
        prepare=lambda home, rt: install(home, rt)),
    # The local disk.
    "disk_full": Hostile(
        lambda rt, c: (serving(rt, c), HostPlan()), damaged_text, 8,
        prepare=lambda home, rt: os.makedirs(home.runtime_dir),
        faults=lambda home: {"tmpfs": [[home.runtime_dir, "64k"]]}),
    # The disk fills while the host goes on sending for another 15 s.
    "disk_fills_mid_download": Hostile(
        lambda rt, c: (serving(rt, c).serve("/files/" + MODULES, pseudo_random("big", MB) * 64,
                                            rate_bps=4 * MB), HostPlan()),
        lambda home, c: re.escape(texts.damaged(home.path(MODULES))), 8,
        prepare=lambda home, rt: os.makedirs(home.runtime_dir),
        faults=lambda home: {"tmpfs": [[home.runtime_dir, "1m"]]}),
    "read_only_runtime_folder": Hostile(
        lambda rt, c: (serving(rt, c), HostPlan()),
        lambda home, c: re.escape(texts.failed_to_reset(home.path(MODULES))), 8,
        prepare=lambda home, rt: install(home, rt, damaged={MODULES}),
        faults=lambda home: {"read_only": [home.runtime_dir]}),
    "unlistable_foreign_folder": Hostile(
        lambda rt, c: (serving(rt, c), HostPlan()), lambda home, c: "Permission denied", 8,
        prepare=unlistable_folder,
        # Root in the namespace without capabilities: modes apply to it.
        faults=lambda home: {"command_prefix": ["setpriv", "--bounding-set=-all",
                                                "--inh-caps=-all", "--"]}),
    # Links, a hard link and a pipe at listed paths: replaced, never followed.
    "links_at_listed_paths": Hostile(
        lambda rt, c: (serving(rt, c), HostPlan()), None, 6, prepare=plant_links, fails=False),
    # Found by the fault soak: a link in the runtime folder's place is
    # replaced by a real folder; the folder it led to keeps its files.
    "runtime_folder_is_a_link": Hostile(
        lambda rt, c: (serving(rt, c), HostPlan()), None, 6, prepare=link_runtime_folder,
        fails=False),
    # Killed in the middle of a download: the partial file is fetched again.
    "killed_mid_download": Hostile(
        lambda rt, c: (serving(rt, c).stall_midway("/files/" + MODULES, rt.files[MODULES]),
                       HostPlan()),
        None, 8, faults=lambda home: {"kill_when": [home.path(MODULES), 1]}, exit_code=-9),
}


def hostile(name, case):
    def run(e2e):
        home = e2e.new_home(name)
        runtime = sample_runtime(home)
        make_sentinel(home)
        before = snapshot_outside(home)
        if case.prepare:
            case.prepare(home, runtime)
        primary, fallback = case.plans(runtime, e2e.config)
        first = e2e.run(home, primary, fallback,
                        extra_plan=case.faults(home) if case.faults else None)
        first_started = os.path.exists(home.record_dir)
        after_first = snapshot_outside(home)
        if not case.fails:
            return SimpleNamespace(home=home, runtime=runtime, first=first, before=before,
                                   after_first=after_first, first_started=first_started,
                                   second=first, after_second=after_first, partial=None)
        partial = None
        if os.path.exists(home.path(MODULES)):
            with open(home.path(MODULES), "rb") as stream:
                partial = stream.read()
        second = e2e.run(home, serving(runtime, e2e.config), HostPlan())
        return SimpleNamespace(home=home, runtime=runtime, first=first, before=before,
                               after_first=after_first, first_started=first_started,
                               second=second, after_second=snapshot_outside(home),
                               partial=partial)
    run.__name__ = "hostile_" + name
    return scenario(case.seconds)(run)


SCENARIOS = {name: hostile(name, case) for name, case in CASES.items()}


def params(select=lambda case: True):
    return [param(name, SCENARIOS[name], smoke={"links_at_listed_paths"})
            for name, case in CASES.items() if select(case)]


@pytest.mark.parametrize("case", params(lambda case: case.fails))
def test_failure_ends_with_its_text_in_bounded_time(outcome, case, e2e_config):
    run = outcome.first
    assert not run.hung and run.exit_code == CASES[case].exit_code, run.describe()
    assert run.exit_time < BOUND_S, run.describe()
    assert not outcome.first_started, "java must not have started"
    pattern = CASES[case].text
    if pattern:
        assert re.fullmatch(pattern(outcome.home, e2e_config), run.texts()[-1]), run.describe()


@pytest.mark.parametrize("case", params())
def test_nothing_outside_changes_and_the_next_run_converges(outcome, case):
    assert outcome.after_first == outcome.before
    assert outcome.after_second == outcome.before
    run = outcome.second
    assert run.exit_code == 0, run.describe()
    assert run.java and run.java["stdin"].split() == ["00"], run.describe()
    for relative in outcome.runtime.files:
        assert stat.S_ISREG(os.lstat(outcome.home.path(relative)).st_mode), relative
    for folder in (outcome.home.runtime_dir, outcome.home.path("conf")):
        assert not os.path.islink(folder) and os.path.isdir(folder), folder
    assert files_below(outcome.home.runtime_dir) == outcome.runtime.files


@pytest.mark.parametrize("case", params(lambda case: case.text is refused))
def test_faulty_certificates_are_refused_on_both_hosts(outcome, case):
    for host in ("primary", "fallback"):
        assert outcome.first.tls_failures(host), outcome.first.describe()
        assert outcome.first.requests(host) == []


@uses(SCENARIOS["file_trickles"])
def test_a_trickle_is_cut_off_by_the_low_speed_limit(outcome):
    run = outcome.first
    asked = [e["time"] for e in run.events if e.get("path") == "/files/" + MODULES]
    text = texts.network_error(outcome.home.path(MODULES))
    # The window starts with the task, a moment before the host sees the request.
    waited = run.handed_over(text) - asked[0]
    assert 25 <= waited < 45, waited


@uses(SCENARIOS["disk_fills_mid_download"])
def test_a_full_disk_ends_the_download_at_once(outcome):
    run = outcome.first
    asked = [e["time"] for e in run.events if e.get("path") == "/files/" + MODULES]
    text = texts.damaged(outcome.home.path(MODULES))
    # The host would send for 16 s; the disk is full after a quarter of a second.
    assert run.handed_over(text) - asked[0] < 8, run.describe()


@uses(SCENARIOS["file_compressed_bomb"])
def test_a_file_is_asked_for_as_stored_and_a_failed_one_is_removed(outcome):
    asked = [e for e in outcome.first.events if e.get("path") == "/files/" + MODULES]
    assert [e["accept_encoding"] for e in asked] == ["identity"], outcome.first.describe()
    assert outcome.partial is None, f"{len(outcome.partial)} bytes left behind"


@uses(SCENARIOS["killed_mid_download"])
def test_a_file_cut_short_by_a_kill_is_fetched_again(outcome):
    assert outcome.partial is not None and outcome.partial != outcome.runtime.files[MODULES]
    assert "/files/" + MODULES in outcome.second.requests("primary")


# --- Manifests that reach past the content hosts -------------------------------

def local_file(home):
    """A file of the user's, outside the runtime folder."""
    path = os.path.join(outside(home), "victim")
    with open(path, "rb") as stream:
        return "file://" + path, hashlib.md5(stream.read()).hexdigest()


def named_pipe(home):
    """A pipe no one writes to: opening it for reading blocks."""
    path = os.path.join(home.home, "pipe")
    os.mkfifo(path)
    return "file://" + path, hashlib.md5(b"").hexdigest()


def inline_data(home):
    content = b"bytes no host serves"
    return ("data:application/octet-stream;base64," + base64.b64encode(content).decode(),
            hashlib.md5(content).hexdigest())


# Qt reads each of these itself: listed with the right digest, the client
# took a local file as downloaded, or blocked on the pipe for good.
LOCAL_URLS = {"file": local_file, "pipe": named_pipe, "data": inline_data}


def local_url(kind):
    def run(e2e):
        home = e2e.new_home("local-url-" + kind)
        runtime = sample_runtime(home)
        make_sentinel(home)
        url, digest = LOCAL_URLS[kind](home)
        before = snapshot_outside(home)
        manifest = json.loads(runtime.manifest(e2e.config.primary))
        manifest[PLATFORM]["/lib"]["modules"] = [digest, 20, url]
        primary = serving(runtime, e2e.config).serve(MANIFEST_PATH, json.dumps(manifest).encode())
        run = e2e.run(home, primary, HostPlan())
        return SimpleNamespace(home=home, url=url, run=run, before=before,
                               after=snapshot_outside(home),
                               started=os.path.exists(home.record_dir))
    run.__name__ = "local_url_" + kind
    return scenario(8)(run)


LOCAL_URL_SCENARIOS = {kind: local_url(kind) for kind in LOCAL_URLS}


@pytest.mark.parametrize("kind", [param(kind, LOCAL_URL_SCENARIOS[kind]) for kind in LOCAL_URLS])
def test_a_manifest_naming_anything_but_https_is_refused(outcome, kind):
    run = outcome.run
    assert not run.hung and run.exit_code == 1, run.describe()
    assert run.exit_time < BOUND_S, run.describe()
    assert run.texts()[-1] == texts.invalid_url(outcome.url), run.describe()
    assert not outcome.started, "java must not have started"
    assert outcome.after == outcome.before
    assert not os.path.exists(outcome.home.path(MODULES))


# --- A manifest that would inflate without end ------------------------------------

PEAK = "peak-rss-kb "


@scenario(10)
def manifest_bomb(e2e):
    """A gzip manifest of 1 MB that inflates to 1 GiB, on the fallback: the
    primary answers 404, so that only one host's bomb is decoded on a busy
    machine within the manifest's 10 s."""
    home = e2e.new_home("manifest-bomb")
    bomb = HostPlan().serve(MANIFEST_PATH, gzip_of_zeros(1 << 30),
                            headers={"Content-Encoding": "gzip"})
    return e2e.run(home, HostPlan().status(MANIFEST_PATH, 404), bomb, extra_plan={
        "command_prefix": ["/usr/bin/time", "-f", PEAK + "%M", "--"]})


@uses(manifest_bomb)
def test_the_manifest_is_cut_off_at_its_limit(outcome):
    run = outcome
    assert not run.hung and run.exit_code == 1, run.describe()
    assert run.texts()[-1] == texts.MANIFEST_TOO_LARGE, run.describe()
    peaks = [int(line[len(PEAK):]) for _, line in run.stderr if line.startswith(PEAK)]
    assert len(peaks) == 1, run.describe()
    # The limit, one decoded chunk beyond it and the program's own working
    # set; without a limit the whole gigabyte and more.
    assert peaks[0] < 400 * 1024, f"peak resident memory {peaks[0]} KiB"


# --- The started runtime's descriptors ----------------------------------------

@scenario(6)
def inherited_descriptor(e2e):
    home = e2e.new_home("descriptors")
    probe = 'if [ -e /proc/$$/fd/9 ]; then echo open; else echo closed; fi > "$record.partial/fd9"'
    files = dict(sample_runtime(home).files)
    files["bin/java"] = java_script(home.record_dir, extra=probe)
    runtime = Runtime(files)
    make_sentinel(home)
    run = e2e.run(home, serving(runtime, e2e.config), HostPlan(),
                  extra_plan={"pass_file": os.path.join(outside(home), "victim")})
    with open(os.path.join(home.record_dir, "fd9"), encoding="ascii") as stream:
        return SimpleNamespace(run=run, fd9=stream.read().strip())


@uses(inherited_descriptor)
def test_runtime_inherits_only_standard_descriptors(outcome):
    assert outcome.run.exit_code == 0, outcome.run.describe()
    assert outcome.fd9 == "closed"


# --- A runtime that exits before reading its byte ------------------------------

@scenario(8)
def java_exits_at_once(e2e):
    home = e2e.new_home("java-exits")
    files = dict(sample_runtime(home).files)
    files["bin/java"] = b"#!/bin/sh\nexec 0<&-\nexit 0\n"
    return e2e.run(home, serving(Runtime(files), e2e.config), HostPlan())


@uses(java_exits_at_once)
def test_runtime_that_exits_at_once_never_kills_the_program(outcome):
    # Whether the byte was handed over first is a race; both ends are sound,
    # death by SIGPIPE (-13) is not.
    run = outcome
    assert not run.hung and run.exit_code in (0, 1), run.describe()
    if run.exit_code == 1:
        assert run.texts()[-1] == texts.START_FAILED, run.describe()


# --- Two bootstrappers at once on one install root ----------------------------

@scenario(10)
def two_at_once(e2e):
    home = e2e.new_home("twins")
    runtime = sample_runtime(home)
    twin_file = os.path.join(home.home, "twin.json")
    # Slow files: without a lock both copies would fetch and write every one.
    primary = HostPlan().serve_runtime(runtime, e2e.config.primary, delay_s=0.3)
    run = e2e.run(home, primary, HostPlan(), extra_plan={"twin": twin_file})
    with open(twin_file, encoding="utf-8") as stream:
        twin = json.load(stream)
    return SimpleNamespace(home=home, runtime=runtime, run=run, twin=twin)


@uses(two_at_once)
def test_second_bootstrapper_waits_for_the_first(outcome):
    run = outcome.run
    assert run.exit_code == 0, run.describe()
    assert outcome.twin["exit_code"] == 0, "\n".join(outcome.twin["output"])
    files = sorted(path for path in run.requests("primary") if path.startswith("/files/"))
    assert files == sorted("/files/" + name for name in outcome.runtime.files)
    assert run.requests("primary").count(MANIFEST_PATH) == 2
    assert files_below(outcome.home.runtime_dir) == outcome.runtime.files
