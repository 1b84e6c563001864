"""The soak's checker against runs made up to break one invariant each: a
checker that let them pass would hide real breaches in every soak."""

import os
from types import SimpleNamespace

import pytest

import invariants
import plans
from harness import texts
from harness.manifest import MANIFEST_PATH, Runtime, file_path
from harness.program import Home
from harness.run import RunResult
from harness.sentinel import make_sentinel, snapshot_beyond_runtime
from harness.window_trace import HANDED_OVER, applied_line

FALLBACK = "cdn-fallback.vellquarn.test"
FILES = {"bin/java": b"#!/bin/sh\n", "lib/a b.bin": b"payload"}
BOUND = 100


def shown(*items):
    """stderr lines of the window: (time, text) -> handed over, then applied."""
    lines = []
    for at, text in items:
        lines += [[at, HANDED_OVER], [at + 0.01, applied_line(text)]]
    return lines


def run(exit_code=0, exit_time=1.0, reports=(), hung=False, java=True, killed=None,
        files=("bin/java", "lib/a b.bin")):
    status = [(0.1, text) for text in texts.STATUS["en"][:2]]
    if exit_code == 0:
        status += [(0.5, text) for text in texts.STATUS["en"][2:]]
    events = [{"kind": "request", "host": "primary", "path": MANIFEST_PATH}]
    events += [{"kind": "request", "host": "primary", "path": file_path(name)} for name in files]
    return RunResult(exit_code, exit_time, hung, [], shown(*status, *reports), events,
                     {"stdin": " 00\n"} if java else None, {}, started=0.0, killed=killed)


@pytest.fixture
def home(tmp_path):
    home = Home(str(tmp_path))
    make_sentinel(home)
    for name, data in FILES.items():
        os.makedirs(os.path.dirname(home.path(name)), exist_ok=True)
        with open(home.path(name), "wb") as stream:
            stream.write(data)
    return home


def checker(home, faults=()):
    plan = plans.Plan(seed=1, locale="C", home_name="", files={n: len(d) for n, d in FILES.items()},
                      local=[["base", "no-runtime-folder"]], faults=list(faults))
    trial = SimpleNamespace(breaches=[], report=None, downloads=0, minimum=0)
    config = SimpleNamespace(fallback=FALLBACK)
    return invariants.Checker(plan, home, Runtime(FILES), config, trial), trial


def stray(home):
    with open(home.path("lib/stray"), "wb") as stream:
        stream.write(b"not ours")


def touch_sentinel(home):
    with open(os.path.join(home.install_root, "outside", "victim"), "ab") as stream:
        stream.write(b"!")


NETWORK_ERROR = "network-error"
FAULTY = {
    # name: (run, faults of the plan, change to the disk after the run, breached invariants)
    "success": (run(), [], None, []),
    "failure with its report": (
        run(1, 7.0, [(1.0, texts.network_error("{home}/lib/a b.bin"))], java=False),
        [{"kind": "reset", "file": "lib/a b.bin"}], None, []),
    "killed": (run(-9, 0.5, killed=0.5, java=False), [{"kind": "kill"}], None, []),
    "hung": (run(-9, BOUND + 70, hung=True, java=False), [{"kind": "reset"}], None,
             ["ended-in-time"]),
    "crashed": (run(-11, 1.0, java=False), [{"kind": "reset"}], None, ["exit-status"]),
    "killed by nobody": (run(-9, 1.0, java=False), [{"kind": "reset"}], None, ["exit-status"]),
    "two reports": (
        run(1, 7.0, [(1.0, texts.network_error("{home}/lib/a b.bin")),
                     (1.1, texts.damaged("{home}/bin/java"))], java=False),
        [{"kind": "reset"}], None, ["one-report"]),
    "status 1 without a report": (run(1, 7.0, java=False), [{"kind": "reset"}], None,
                                  ["one-report"]),
    "report on screen too short": (
        run(1, 4.0, [(1.0, texts.network_error("{home}/lib/a b.bin"))], java=False),
        [{"kind": "reset"}], None, ["shown-five-seconds"]),
    "not one of the program's texts": (
        run(1, 7.0, [(1.0, "Something went wrong")], java=False), [{"kind": "reset"}], None,
        ["known-text"]),
    "a report naming an unlisted file": (
        run(1, 7.0, [(1.0, texts.network_error("{home}/lib/other"))], java=False),
        [{"kind": "reset"}], None, ["known-text"]),
    "a report no fault causes": (
        run(1, 7.0, [(1.0, texts.DIGEST_ERROR)], java=False), [{"kind": "reset"}], None,
        ["known-text"]),
    "a fallback's report with a good fallback": (
        run(1, 7.0, [(1.0, texts.FALLBACK_TIMEOUT)], java=False),
        [{"kind": "primary-stall"}, {"kind": "reset"}], None, ["known-text"]),
    "started despite the report": (
        run(1, 7.0, [(1.0, texts.network_error("{home}/lib/a b.bin"))], java=True),
        [{"kind": "reset"}], "record", ["not-started-on-error"]),
    "failed where it had to ride out": (
        run(1, 7.0, [(1.0, texts.network_error("{home}/lib/a b.bin"))], java=False),
        [{"kind": "pause"}], None, ["rides-out"]),
    "success with a stray left": (run(), [], stray, ["intact-on-success"]),
    "success without a started runtime": (run(java=False), [], None, ["intact-on-success"]),
    "something beside the runtime changed": (run(), [], touch_sentinel, ["outside-unchanged"]),
}


def expand(result, home):
    """The run with {home} in its texts replaced by the runtime folder."""
    result.stderr = [[t, line.replace("{home}", home.runtime_dir)] for t, line in result.stderr]
    return result


@pytest.mark.parametrize("case", FAULTY, ids=list(FAULTY))
def test_faulty_run(home, case):
    result, faults, change, expected = FAULTY[case]
    check, trial = checker(home, faults)
    before = snapshot_beyond_runtime(home)
    if change == "record":
        os.makedirs(home.record_dir)
    elif change:
        change(home)
    check.faulty_run(expand(result, home), BOUND, before, snapshot_beyond_runtime(home))
    assert sorted({name for name, _ in trial.breaches}) == sorted(expected), trial.breaches


CLEAN = {
    # name: (files fetched, files needed, breached invariants)
    "exactly what was needed": (["lib/a b.bin"], ["lib/a b.bin"], []),
    "nothing needed, nothing fetched": ([], [], []),
    "an intact file fetched again": (["bin/java", "lib/a b.bin"], ["lib/a b.bin"],
                                     ["minimal-downloads"]),
    "a needed file twice": (["lib/a b.bin", "lib/a b.bin"], ["lib/a b.bin"],
                            ["minimal-downloads"]),
}


@pytest.mark.parametrize("case", CLEAN, ids=list(CLEAN))
def test_clean_run(home, case):
    fetched, needed, expected = CLEAN[case]
    check, trial = checker(home)
    before = snapshot_beyond_runtime(home)
    check.clean_run(run(files=fetched), BOUND, needed, before, before)
    assert sorted({name for name, _ in trial.breaches}) == expected, trial.breaches


def test_needing_download_sees_through_links_and_damage(home):
    os.remove(home.path("lib/a b.bin"))
    os.symlink(os.path.join(home.install_root, "outside", "victim"), home.path("lib/a b.bin"))
    assert invariants.needing_download(home, Runtime(FILES)) == ["lib/a b.bin"]
    os.rename(home.path("lib"), home.path("lib-moved"))
    os.symlink(home.path("lib-moved"), home.path("lib"))
    with open(home.path("bin/java"), "ab") as stream:
        stream.write(b"#")
    assert invariants.needing_download(home, Runtime(FILES)) == ["bin/java", "lib/a b.bin"]
