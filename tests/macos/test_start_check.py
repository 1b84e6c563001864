"""scripts/macos/start_check.py, the macOS workflow's start of the bundle:
on this build's own program in a network namespace with no network (so no
content host resolves, as the workflow's .invalid hosts do not), and on
stand-in programs for each way a start can go wrong."""

import os
import re
import subprocess
import sys
from pathlib import Path

import pytest

import check_bundle

SCRIPT = Path(check_bundle.__file__).with_name("start_check.py")
HOST = "cdn-fallback.vellquarn.invalid"
WINDOW = ("echo '=== Constructor Completed ===' >&2\n"
          "echo \">>> Setting new text: 'Waiting for data'\" >&2\n"
          "echo '[t] [REQ 1] ERROR | status=-1  | code=3 | msg=Host h not found' >&2\n"
          "echo '[t] [REQ 2] ERROR | status=-1  | code=3 | msg=Host h not found' >&2\n")


def check(program, *options):
    return subprocess.run([sys.executable, SCRIPT, "--fallback-host", HOST, *options, program],
                          capture_output=True, text=True, timeout=180)


def test_the_program_shows_the_fallback_error_and_exits_1_five_seconds_later():
    program = os.environ.get("VQN_PROGRAM")
    host = os.environ.get("VQN_FALLBACK_HOST")
    if not program or not host:
        pytest.skip("needs the build's program and fallback host (VQN_PROGRAM, "
                    "VQN_FALLBACK_HOST; ctest sets them)")
    run = subprocess.run(["unshare", "-rn", sys.executable, SCRIPT, "--fallback-host", host,
                          program], capture_output=True, text=True, timeout=180,
                         env={**os.environ, "QT_QPA_PLATFORM": "offscreen"})
    assert (run.returncode, run.stdout) == (0, ""), run.stderr


# name, the stand-in's shell script, its time limit, every finding (patterns)
STAND_INS = [
    ("aborts", "kill -ABRT $$\n", 60,
     [r"died of signal 6 \(SIGABRT: a crash, or dyld refusing a library\)"]),
    ("exits 0 at once", "exit 0\n", 60,
     [r"exit status 0, not 1",
      r"the window was not built \(no '=== Constructor Completed ===' on standard error\)",
      r"the window did not show 'Waiting for data' first",
      r"requests that failed: \[\], not the manifest from both hosts \(\[REQ 1\] and "
      r"\[REQ 2\], ERROR or TIMEOUT\)"]),
    ("exits a second after the error", WINDOW +
     f"echo \">>> Setting new text: 'Host {HOST} not found'\" >&2\nsleep 1\nexit 1\n", 60,
     [r"exit [1-3]\.\d s after the error was shown, not 5 s or more"]),
    ("shows another error", WINDOW +
     "echo \">>> Setting new text: 'No space left on device'\" >&2\nsleep 5\nexit 1\n", 60,
     [f"the last text shown, 'No space left on device', is not the error of the fallback "
      f"host {re.escape(HOST)}"]),
    ("hangs", "sleep 30\n", 2, [r"did not end within 2\.0 s"]),
]


@pytest.mark.parametrize("body, time_limit, expected", [case[1:] for case in STAND_INS],
                         ids=[case[0] for case in STAND_INS])
def test_each_wrong_end_is_a_finding(body, time_limit, expected, tmp_path):
    program = tmp_path / "program"
    program.write_text("#!/bin/sh\n" + body)
    program.chmod(0o755)
    run = check(program, "--time-limit", str(time_limit))
    findings = run.stdout.splitlines()
    assert run.returncode == 1 and len(findings) == len(expected), run.stdout
    for finding, pattern in zip(findings, expected):
        assert re.fullmatch(f"{re.escape(str(program))}: {pattern}", finding), finding
    assert f"--- what {program.name} wrote" in run.stderr


def test_no_program_is_status_2(tmp_path):
    run = check(tmp_path / "Missing.app")
    assert run.returncode == 2 and run.stdout == "" and "Missing.app" in run.stderr
