"""Runs that end in an error: the text is shown, and the program exits with
status 1 no earlier than five seconds later."""

import os
from dataclasses import dataclass
from types import SimpleNamespace

import pytest

from harness import texts
from harness.hosts import HostPlan
from harness.manifest import MANIFEST_PATH, Runtime
from harness.runtimes import sample_runtime
from scenarios import case as param
from scenarios import scenario, uses

# Lines reach us a moment after they were written.
ARRIVAL_TOLERANCE_S = 0.25
MODULES = "lib/modules"


def serving(runtime, config):
    return HostPlan().serve_runtime(runtime, config.primary)


def with_java(runtime, content):
    """The runtime with bin/java holding content, or without it (None)."""
    files = {name: data for name, data in runtime.files.items() if name != "bin/java"}
    if content is not None:
        files["bin/java"] = content
    return Runtime(files)


def block_runtime_folder(home):
    os.makedirs(home.install_root)
    with open(home.runtime_dir, "w", encoding="ascii") as stream:
        stream.write("a file where the runtime folder belongs")


@dataclass
class Fatal:
    plans: object  # (runtime, config) -> (primary plan, fallback plan)
    text: object  # (home, config) -> the text shown; None: checked on its own
    seconds: int  # expected duration, for scheduling
    prepare: object = None  # home -> None, before the run
    no_tools: bool = False  # PATH holds no xattr


CASES = {
    "fallback_timeout": Fatal(
        lambda rt, c: (HostPlan().stall(MANIFEST_PATH), HostPlan().stall(MANIFEST_PATH)),
        lambda home, c: texts.FALLBACK_TIMEOUT, 27),
    "fallback_not_found": Fatal(
        lambda rt, c: (HostPlan(listening=False), HostPlan().status(MANIFEST_PATH, 404)),
        lambda home, c: texts.server_replied(f"https://{c.fallback}{MANIFEST_PATH}",
                                             "Not Found"), 6),
    "fallback_redirect": Fatal(
        lambda rt, c: (HostPlan(listening=False),
                       HostPlan().redirect(MANIFEST_PATH, 302, "/elsewhere.json")),
        lambda home, c: texts.UNKNOWN_NETWORK_ERROR, 6),
    "untrusted_hosts": Fatal(
        lambda rt, c: (HostPlan(trusted=False).serve_runtime(rt, c.primary),
                       HostPlan(trusted=False).serve_runtime(rt, c.primary)),
        None, 6),
    "no_platform_entry": Fatal(
        lambda rt, c: (HostPlan().serve(MANIFEST_PATH, b'{"linux-x64": {}}'), HostPlan()),
        lambda home, c: texts.no_platform_data(), 6),
    "runtime_folder_blocked": Fatal(
        lambda rt, c: (serving(rt, c), HostPlan()),
        lambda home, c: texts.ROOT_DIRECTORY_ERROR["en"], 6, prepare=block_runtime_folder),
    "file_not_found": Fatal(
        lambda rt, c: (serving(rt, c).status("/files/" + MODULES, 404), HostPlan()),
        lambda home, c: texts.network_error(home.path(MODULES)), 6),
    "file_wrong_bytes": Fatal(
        lambda rt, c: (serving(rt, c).serve("/files/" + MODULES, b"tampered"), HostPlan()),
        lambda home, c: texts.damaged(home.path(MODULES)), 6),
    "file_stalls": Fatal(
        lambda rt, c: (serving(rt, c).stall_midway("/files/" + MODULES, rt.files[MODULES]),
                       HostPlan()),
        lambda home, c: texts.network_error(home.path(MODULES)), 37),
    "no_xattr_tool": Fatal(
        lambda rt, c: (serving(rt, c), HostPlan()),
        lambda home, c: texts.QUARANTINE_FAILED, 6, no_tools=True),
    "no_java": Fatal(
        lambda rt, c: (serving(with_java(rt, None), c), HostPlan()),
        lambda home, c: "No such file or directory", 6),
    "java_not_executable": Fatal(
        lambda rt, c: (serving(with_java(rt, b"\x7fNOT an executable"), c), HostPlan()),
        lambda home, c: texts.start_failed("execve: Exec format error"), 6),
}


def fatal(name, case):
    def run(e2e):
        home = e2e.new_home(name)
        runtime = sample_runtime(home)
        primary, fallback = case.plans(runtime, e2e.config)
        if case.prepare:
            case.prepare(home)
        path = None
        if case.no_tools:
            path = os.path.join(home.home, "no-tools")
            os.mkdir(path)
        result = e2e.run(home, primary, fallback, path=path)
        java = home.path("bin/java")
        result.extra["java_mode"] = os.stat(java).st_mode & 0o777 if os.path.exists(java) else None
        return SimpleNamespace(home=home, runtime=runtime, run=result)
    run.__name__ = "fatal_" + name
    return scenario(case.seconds)(run)


SCENARIOS = {name: fatal(name, case) for name, case in CASES.items()}


@pytest.mark.parametrize("case", [param(name, SCENARIOS[name], smoke={"file_wrong_bytes"})
                                  for name, case in CASES.items() if case.text])
def test_text_is_shown_for_five_seconds_then_status_1(outcome, case, e2e_config):
    run = outcome.run
    text = CASES[case].text(outcome.home, e2e_config)
    assert run.exit_code == 1, run.describe()
    assert run.texts()[-1] == text, run.describe()
    assert run.exit_time - run.handed_over(text) >= 5 - ARRIVAL_TOLERANCE_S
    assert not os.path.exists(outcome.home.record_dir), "the runtime must not have started"
    assert e2e_config.token not in run.output()


@uses(SCENARIOS["untrusted_hosts"])
def test_untrusted_certificates_are_never_accepted(outcome):
    run = outcome.run
    assert run.exit_code == 1, run.describe()
    text = run.texts()[-1]
    assert text.startswith("SSL handshake failed"), text
    assert run.exit_time - run.handed_over(text) >= 5 - ARRIVAL_TOLERANCE_S
    for host in ("primary", "fallback"):
        assert run.tls_failures(host)
        assert run.requests(host) == []


@uses(SCENARIOS["fallback_timeout"])
def test_both_hosts_silent_costs_two_time_limits(outcome):
    run = outcome.run
    for request_id in (1, 2):
        assert run.request_log(request_id)["stderr"][0].startswith("TIMEOUT after")
    text_time = run.handed_over(CASES["fallback_timeout"].text(None, None))
    assert 19 <= text_time < 25


@uses(SCENARIOS["file_stalls"])
def test_stalled_download_ends_after_thirty_idle_seconds(outcome):
    run = outcome.run
    stalled = [e["time"] for e in run.events if e.get("path") == "/files/" + MODULES]
    text = texts.network_error(outcome.home.path(MODULES))
    waited = run.handed_over(text) - stalled[0]
    assert 29 <= waited < 40, waited


@uses(SCENARIOS["no_xattr_tool"])
def test_permissions_are_set_before_the_missing_tool_is_noticed(outcome):
    assert outcome.run.extra["java_mode"] == 0o755
    assert outcome.run.texts()[-2:] == [texts.STATUS["en"][2], texts.QUARANTINE_FAILED]
