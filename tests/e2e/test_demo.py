"""The main job (scripts/run.sh, scripts/demo/demo.py) with a runtime folder
of one's own, on a virtual screen: its account counts as
vellquarn-publish does, the hosts' access logs stay beside the program's,
and a run that cannot publish leaves no folder behind."""

import json
import os
import re
import shutil
import subprocess
import sys
from types import SimpleNamespace

from harness.build import ROOT
from harness.manifest import MANIFEST_PATH
from harness.nginx import ACCESS_LOG, read_access_log
from harness.program import namespace_environment
from harness.runtimes import pseudo_random
from scenarios import scenario, uses

DEMO = os.path.join(ROOT, "scripts", "demo", "demo.py")
RUN_SH = os.path.join(ROOT, "scripts", "run.sh")
# 3.0 MB of 10^6 bytes; 2.9 in MiB.
MODULES_SIZE = 3_000_000
# Reads the bootstrapper's byte (or -version's nothing), as a runtime does.
JAVA = b'#!/bin/sh\n/bin/cat > /dev/null\necho \'openjdk version "stand-in"\' >&2\n'


def runtime_folder(folder):
    os.makedirs(os.path.join(folder, "bin"))
    os.makedirs(os.path.join(folder, "lib"))
    with open(os.path.join(folder, "bin", "java"), "wb") as stream:
        stream.write(JAVA)
    os.chmod(os.path.join(folder, "bin", "java"), 0o755)
    with open(os.path.join(folder, "lib", "modules"), "wb") as stream:
        stream.write(pseudo_random("modules", MODULES_SIZE))


def demo(e2e, cwd, *arguments):
    """demo.py from cwd, on its own virtual screen."""
    env = {**namespace_environment(), "ASAN_OPTIONS": "detect_leaks=0"}
    return subprocess.run(
        [sys.executable, "-B", DEMO, "--build-dir", os.path.dirname(os.environ["VQN_BUILD_FACTS"]),
         "--xvfb", "--rate", "0", *arguments],
        cwd=cwd, env=env, capture_output=True, text=True, timeout=400)


@scenario(seconds=40)
def demo_of_own_runtime(e2e):
    folder = e2e.new_home("demo").home
    runtime_folder(os.path.join(folder, "jdk-image"))
    # A folder a distribution's JDK would be: a link out of it is refused.
    shutil.copytree(os.path.join(folder, "jdk-image"), os.path.join(folder, "linked"))
    os.symlink("/etc/hostname", os.path.join(folder, "linked", "lib", "hostname"))
    return SimpleNamespace(
        folder=folder,
        run=demo(e2e, folder, "--runtime", "jdk-image", "--out", "run"),
        refused=demo(e2e, folder, "--runtime", "linked", "--out", "refused"))


def account_of(outcome):
    with open(os.path.join(outcome.folder, "run", "account.txt"), encoding="utf-8") as stream:
        return stream.read()


@uses(demo_of_own_runtime)
def test_the_account_counts_sizes_as_the_check_does(outcome):
    assert outcome.run.returncode == 0, outcome.run.stdout + outcome.run.stderr
    account = account_of(outcome)
    runtime = os.path.join(outcome.folder, "jdk-image")
    mine = re.search(r"your runtime +" + re.escape(runtime) + r": 2 files, ([\d.]+) MB", account)
    checked = re.findall(r"files ok, [\d.]+ of ([\d.]+) MB", account)
    assert mine and checked, account
    assert {mine.group(1), *checked} == {"3.0"}, account


@uses(demo_of_own_runtime)
def test_the_hosts_access_logs_stay_beside_the_programs(outcome, e2e_config):
    assert outcome.run.returncode == 0, outcome.run.stdout + outcome.run.stderr
    logs = os.path.join(outcome.folder, "run", "logs")
    primary = e2e_config.primary.partition(":")[0]
    fallback = e2e_config.fallback.partition(":")[0]
    asked = {}
    for run in ("1-cold", "2-warm", "3-failover", "4-check"):
        lines = read_access_log(os.path.join(logs, f"{run}.{ACCESS_LOG}"))
        asked[run] = sorted((line["host"], line["uri"]) for line in lines)
    objects = [uri for host, uri in asked["1-cold"] if uri.startswith("/objects/")]
    assert asked["1-cold"] == sorted([(primary, MANIFEST_PATH)] + [(primary, uri)
                                                                  for uri in objects])
    assert len(objects) == 2
    assert asked["2-warm"] == [(primary, MANIFEST_PATH)]
    assert asked["3-failover"] == [(fallback, MANIFEST_PATH)]
    assert asked["4-check"] == sorted((host, uri) for host in (primary, fallback)
                                      for uri in [MANIFEST_PATH, *objects])


@uses(demo_of_own_runtime)
def test_a_run_that_cannot_publish_leaves_no_folder(outcome):
    refused = outcome.refused
    assert refused.returncode != 0
    assert "demo: vellquarn-publish manifest failed" in refused.stderr, refused.stderr
    assert "lib/hostname" in refused.stderr, refused.stderr
    assert not os.path.lexists(os.path.join(outcome.folder, "refused"))


def test_run_sh_takes_the_runtime_folder_from_where_it_is_run(tmp_path):
    """run.sh builds in the project's folder and starts the demo in the
    caller's: stand-ins for the build tools and the demo record how."""
    project = tmp_path / "project"
    os.makedirs(project / "scripts" / "demo")
    shutil.copy(RUN_SH, project / "scripts" / "run.sh")
    (project / "scripts" / "install-deps.sh").write_text("exit 0\n")
    (project / "scripts" / "demo" / "demo.py").write_text(
        "import json, os, sys\n"
        "json.dump({'cwd': os.getcwd(), 'argv': sys.argv[1:]}, open(os.environ['RECORD'], 'w'))\n")
    tools = tmp_path / "tools"
    os.mkdir(tools)
    (tools / "cmake").write_text("#!/bin/sh\n[ -f CMakePresets.json ] || exit 9\n")
    (tools / "cmake").chmod(0o755)
    (project / "CMakePresets.json").write_text("{}\n")
    caller = tmp_path / "caller"
    os.mkdir(caller)
    env = {**os.environ, "PATH": f"{tools}:{os.environ['PATH']}",
           "RECORD": str(tmp_path / "record.json")}
    run = subprocess.run(["bash", str(project / "scripts" / "run.sh"), "--runtime", "jdk-image"],
                         cwd=caller, env=env, capture_output=True, text=True, timeout=60)
    assert run.returncode == 0, run.stderr
    record = json.loads((tmp_path / "record.json").read_text())
    assert record["cwd"] == str(caller)
    assert record["argv"] == ["--build-dir", str(project / "build" / "default"),
                              "--runtime", "jdk-image"]
