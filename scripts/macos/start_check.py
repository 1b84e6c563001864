#!/usr/bin/env python3
"""Starts the program as a user would, with content hosts it cannot reach,
and checks that it ends the way it must: the window shown, both manifest
requests failed, the fallback host's error on screen, and exit status 1 no
earlier than five seconds later. A dyld abort or a crash fails the check.
Standard library only: the macOS workflow runs it on the bundle, and Linux
runs it on its own build in a network namespace with no network.

    python3 scripts/macos/start_check.py --fallback-host HOST out/macos/Vellquarn.app

HOST is the build's fallback content host (VQN_FALLBACK_HOST), a name that
cannot resolve (under .invalid). The program runs with HOME in a fresh
folder, so no install root of the machine's is touched. One line per
finding on standard output; then the program's output on standard error.

Exit status: 0 it ended as it must, 1 findings, 2 bad command line or no
program.
"""

import argparse
import os
import plistlib
import re
import signal
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

PROGRAM = "start_check"
SHOWN_FOR_S = 5  # an error stays on screen this long before the exit
ARRIVAL_TOLERANCE_S = 0.25  # lines reach us a moment after they were written
WINDOW_BUILT = "=== Constructor Completed ==="
APPLIED = re.compile(r"^>>> Setting new text: '(.*)'$")
WAITING = ("Waiting for data", "Ожидание данных")
FALLBACK_TIMEOUT = "Таймаут при подключении к резервному серверу"
FAILED_REQUEST = re.compile(r"\[REQ (\d+)\] (ERROR|TIMEOUT)\b")


class Usage(Exception):
    pass


def executable_of(path):
    """The program to run: path itself, or an .app's CFBundleExecutable."""
    if path.is_dir():
        try:
            info = plistlib.loads((path / "Contents" / "Info.plist").read_bytes())
            path = path / "Contents" / "MacOS" / info["CFBundleExecutable"]
        except Exception:  # missing, damaged or without the key: many kinds
            raise Usage(f"{path}: no Info.plist naming its executable") from None
    if not os.access(path, os.X_OK) or path.is_dir():
        raise Usage(f"{path}: not an executable program")
    return path


def run(program, time_limit):
    """(exit status or None when it hung, exit time, [(time, stream, line)])."""
    lines = []
    lock = threading.Lock()
    with tempfile.TemporaryDirectory(prefix="vqn-start-") as home:
        environment = {**os.environ, "HOME": home}
        started = time.monotonic()
        process = subprocess.Popen([str(program)], cwd=home, env=environment,
                                   stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE)

        def read(stream, name):
            for raw in stream:
                with lock:
                    lines.append((time.monotonic() - started, name,
                                  raw.decode("utf-8", "replace").rstrip("\n")))

        readers = [threading.Thread(target=read, args=(process.stdout, "stdout")),
                   threading.Thread(target=read, args=(process.stderr, "stderr"))]
        for reader in readers:
            reader.start()
        try:
            status = process.wait(timeout=time_limit)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
            status = None
        ended = time.monotonic() - started
        for reader in readers:
            reader.join()
    return status, ended, sorted(lines, key=lambda entry: entry[0])


def findings_of(status, ended, lines, fallback_host, time_limit):
    if status is None:
        return [f"did not end within {time_limit} s"]
    if status < 0:
        name = signal.Signals(-status).name if -status in signal.valid_signals() else "?"
        return [f"died of signal {-status} ({name}: a crash, or dyld refusing a library)"]
    findings = []
    if status != 1:
        findings.append(f"exit status {status}, not 1")
    errors = [line for _, stream, line in lines if stream == "stderr"]
    if WINDOW_BUILT not in errors:
        findings.append(f"the window was not built (no '{WINDOW_BUILT}' on standard error)")
    shown = [(at, match.group(1)) for at, stream, line in lines if stream == "stderr"
             for match in [APPLIED.match(line)] if match]
    if not shown or shown[0][1] not in WAITING:
        findings.append(f"the window did not show '{WAITING[0]}' first")
    failed = {int(match.group(1)) for line in errors for match in [FAILED_REQUEST.search(line)]
              if match}
    if failed != {1, 2}:
        findings.append(f"requests that failed: {sorted(failed)}, not the manifest from both "
                        "hosts ([REQ 1] and [REQ 2], ERROR or TIMEOUT)")
    if not shown:
        return findings
    at, text = shown[-1]
    if fallback_host not in text and text != FALLBACK_TIMEOUT:
        findings.append(f"the last text shown, '{text}', is not the error of the fallback host "
                        f"{fallback_host}")
    elif status == 1 and ended - at < SHOWN_FOR_S - ARRIVAL_TOLERANCE_S:
        findings.append(f"exit {ended - at:.1f} s after the error was shown, not "
                        f"{SHOWN_FOR_S} s or more")
    return findings


def main(arguments=None):
    parser = argparse.ArgumentParser(
        prog="start_check.py", description=__doc__.split("\n\n")[0],
        epilog="exit status: 0 it ended as it must, 1 findings, 2 bad command line or no program")
    parser.add_argument("--fallback-host", required=True,
                        help="the build's fallback content host, one that cannot resolve")
    parser.add_argument("--time-limit", type=float, default=90,
                        help="seconds the program may take (default 90: two manifest time "
                             "limits, the five seconds of the error, and room)")
    parser.add_argument("program", type=Path, help="the .app folder, or the program itself")
    options = parser.parse_args(arguments)
    try:
        program = executable_of(options.program)
    except Usage as error:
        print(f"{PROGRAM}: {error}", file=sys.stderr)
        return 2
    status, ended, lines = run(program, options.time_limit)
    findings = findings_of(status, ended, lines, options.fallback_host, options.time_limit)
    for finding in findings:
        print(f"{program}: {finding}")
    if findings:
        print(f"--- what {program.name} wrote (seconds since its start)", file=sys.stderr)
        for at, stream, line in lines:
            print(f"{at:7.2f} {stream} {line}", file=sys.stderr)
    return 1 if findings else 0


if __name__ == "__main__":
    sys.exit(main())
