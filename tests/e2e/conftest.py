"""Fixtures of the end-to-end tests.

Scenarios (see scenarios.py) are slow mostly because they wait: for time
limits, for the five seconds an error stays on screen. So every scenario that
the selected tests need starts at once on a thread pool when the first test
asks for one, longest first, and each test then waits only for its own.
"""

import concurrent.futures
import os
import subprocess

import pytest

import scenarios as registry
from harness.authority import make_pki
from harness.build import Config
from harness.hosts import split_host
from harness.program import Harness


def pytest_configure(config):
    config.addinivalue_line(
        "markers", "scenario(name): the test checks what this registered scenario returned")
    config.addinivalue_line(
        "markers", "smoke: one of the few cases the quick tier runs")


def pytest_collection_finish(session):
    needed = []
    for item in session.items:  # after deselection
        marker = item.get_closest_marker("scenario")
        if marker:
            needed.append(marker.args[0])
    session.config.vqn_scenarios = list(dict.fromkeys(needed))


@pytest.fixture(scope="session")
def e2e_config():
    config, reason = Config.from_environment()
    if config is None:
        pytest.skip(reason)
    return config


@pytest.fixture(scope="session")
def e2e(e2e_config, tmp_path_factory):
    probe = subprocess.run(["unshare", "-rmn", "true"], capture_output=True, text=True)
    if probe.returncode != 0:
        pytest.fail("these tests need private namespaces (unshare -rmn): " + probe.stderr)
    pki_folder = tmp_path_factory.mktemp("pki")
    names = [split_host(e2e_config.primary)[0], split_host(e2e_config.fallback)[0]]
    pki = make_pki(str(pki_folder), names)
    return Harness(e2e_config, pki, str(tmp_path_factory.mktemp("runs")))


@pytest.fixture(scope="session")
def scenarios(e2e, pytestconfig):
    names = sorted(pytestconfig.vqn_scenarios, key=lambda name: -registry.SCENARIOS[name][1])
    # Scenarios mostly wait (time limits, five seconds on screen), each run
    # using a fraction of a core: a few per core keep the machine busy
    # without starving the programs whose timing the tests check.
    jobs = int(os.environ.get("VQN_E2E_JOBS", 0)) or 4 * (os.cpu_count() or 1)
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, jobs)) as executor:
        yield {name: executor.submit(registry.SCENARIOS[name][0], e2e) for name in names}


@pytest.fixture
def outcome(request, scenarios):
    """What the test's scenario returned (marker: scenario)."""
    marker = request.node.get_closest_marker("scenario")
    return scenarios[marker.args[0]].result()
