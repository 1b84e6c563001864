"""The one move from the primary to the fallback content host."""

import re
from types import SimpleNamespace

import pytest

from harness.hosts import HostPlan
from harness.manifest import MANIFEST_PATH
from harness.runtimes import sample_runtime
from scenarios import case, scenario, uses


def failover(name, primary_plan):
    """Registers a scenario: the primary host fails as primary_plan says, the
    fallback host serves a manifest whose file URLs name the primary host."""
    def run(e2e):
        home = e2e.new_home(name)
        runtime = sample_runtime(home)
        fallback = HostPlan().serve_runtime(runtime, e2e.config.primary)
        result = e2e.run(home, primary_plan(runtime, e2e.config), fallback)
        return SimpleNamespace(home=home, runtime=runtime, run=result)
    run.__name__ = "failover_" + name
    return scenario(seconds=15 if name == "timeout" else 4)(run)


# Each case: the primary's behaviour, what the primary sees, and its log lines
# as (stream, pattern) with {url} for the primary manifest URL.
CASES = {
    "timeout": (
        lambda runtime, config: HostPlan().stall(MANIFEST_PATH),
        [MANIFEST_PATH],
        [("stderr", r"TIMEOUT after (?P<elapsed>\d+)ms \| url={url}")]),
    "not_found": (
        lambda runtime, config: HostPlan().status(MANIFEST_PATH, 404),
        [MANIFEST_PATH],
        [("stderr", r"ERROR \| status=404 Not Found \| code=203 \| msg=Error transferring {url}"
                    r" - server replied: Not Found \| elapsed=\d+ms")]),
    "redirect": (
        lambda runtime, config: HostPlan().redirect(MANIFEST_PATH, 301, "/moved/runtime.json")
        .serve("/moved/runtime.json", runtime.manifest(config.primary)),
        [MANIFEST_PATH],
        [("stdout", r"DONE \| status=301 Moved Permanently \| tls=yes \| content-length=5"
                    r" \| elapsed=\d+ms"),
         ("stdout", r"REDIRECT to https://{host}/moved/runtime\.json")]),
    "refused": (
        lambda runtime, config: HostPlan(listening=False),
        [],
        [("stderr", r"ERROR \| status=-1  \| code=1 \| msg=Connection refused \| elapsed=\d+ms")]),
    "untrusted": (
        lambda runtime, config: HostPlan(trusted=False).serve_runtime(runtime, config.primary),
        [],
        [("stderr", r"ERROR \| status=-1  \| code=6 \| msg=SSL handshake failed.* \| elapsed=\d+ms")]),
}

SCENARIOS = {name: failover(name, plan) for name, (plan, _, _) in CASES.items()}


def params():
    return [case(name, SCENARIOS[name], smoke={"refused"}) for name in CASES]


@pytest.mark.parametrize("case", params())
def test_fallback_host_serves_everything(outcome, case):
    run = outcome.run
    assert run.exit_code == 0, run.describe()
    assert run.requests("primary") == CASES[case][1], "only the manifest, once; no redirect followed"
    files = sorted("/files/" + name for name in outcome.runtime.files)
    assert sorted(run.requests("fallback")) == sorted([MANIFEST_PATH] + files), \
        "the rewritten manifest names the fallback host"
    assert run.java is not None and run.java["stdin"] == " 00\n"


@pytest.mark.parametrize("case", params())
def test_request_log_and_progress_notes(outcome, case, e2e_config):
    run = outcome.run
    primary_url = f"https://{e2e_config.primary}{MANIFEST_PATH}"
    fallback_url = f"https://{e2e_config.fallback}{MANIFEST_PATH}"
    start = "START GET {} | timeout=10000ms | headers: UA=<hidden>"
    assert run.request_ids() == [1, 2]

    primary = run.request_log(1)
    expected = {"stdout": [re.escape(start.format(primary_url))], "stderr": []}
    for stream, pattern in CASES[case][2]:
        expected[stream].append(pattern.format(url=re.escape(primary_url),
                                               host=re.escape(e2e_config.primary)))
    for stream, patterns in expected.items():
        assert len(primary[stream]) == len(patterns), primary
        for line, pattern in zip(primary[stream], patterns):
            assert re.fullmatch(pattern, line), (line, pattern)

    fallback = run.request_log(2)
    assert fallback["stdout"][0] == start.format(fallback_url)
    assert fallback["stdout"][1].startswith("DONE | status=200 OK | tls=yes")
    assert len(fallback["stdout"]) == 2 and fallback["stderr"] == []

    output = run.output()
    assert "Переключение на резервный домен " + e2e_config.fallback in output
    assert "Успешная загрузка с резервного домена" in output
    assert "Успешная загрузка с основного домена" not in output
    assert e2e_config.token not in output


@uses(SCENARIOS["timeout"])
def test_primary_time_limit_is_ten_seconds(outcome):
    line = outcome.run.request_log(1)["stderr"][0]
    elapsed = int(re.search(r"after (\d+)ms", line).group(1))
    assert 10000 <= elapsed < 12000, "the limit is a minimum"


@uses(SCENARIOS["untrusted"])
def test_untrusted_certificate_is_refused(outcome):
    run = outcome.run
    assert run.tls_failures("primary"), "the handshake must fail"
    assert run.requests("primary") == [], "no request may cross an untrusted connection"
