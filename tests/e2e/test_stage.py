"""scripts/stage.sh, the operator's local staging pair: a published folder
served by nginx on both content hosts in a private namespace, a command run
inside, the hosts' access logs kept, nothing left running."""

import hashlib
import os
import shutil
import subprocess
from types import SimpleNamespace

import pytest

from harness.build import ROOT
from harness.manifest import MANIFEST_PATH
from harness.nginx import ACCESS_LOG, read_access_log
from harness.runtimes import pseudo_random
from harness.tree import files_below

STAGE = os.path.join(ROOT, "scripts", "stage.sh")
# Reads the bootstrapper's byte, as a runtime does, and says how it was started.
JAVA = b'#!/bin/sh\n/bin/cat > /dev/null\nprintf "%s\\n" "$@" > "$(dirname "$0")/../../started"\n'


def release(version):
    return {"bin/java": JAVA, "lib/modules": pseudo_random("modules" + version, 300_000),
            "lib/server/libjvm.so": pseudo_random("jvm", 40_000),
            "release": f'JAVA_VERSION="{version}"\n'.encode()}


def publish(config, files, served, objects=True):
    """files published into served, with objects or under a base URL of the
    release's own (the plain layout)."""
    tree = served + "-tree"
    for relative, content in files.items():
        os.makedirs(os.path.dirname(os.path.join(tree, relative)), exist_ok=True)
        with open(os.path.join(tree, relative), "wb") as stream:
            stream.write(content)
    os.chmod(os.path.join(tree, "bin", "java"), 0o755)
    where = ["--objects", os.path.join(served, "objects")] if objects else []
    folder = "objects/" if objects else "runtime/1/"
    os.makedirs(os.path.join(served, "launcher"))
    subprocess.run([config.publish, "manifest", tree, "--allow-foreign-binaries", *where,
                    "--base-url", f"https://{config.primary}/{folder}",
                    "-o", os.path.join(served, MANIFEST_PATH[1:])],
                   check=True, capture_output=True, timeout=60)
    if not objects:
        shutil.copytree(tree, os.path.join(served, folder))
    return served


def paths_of(files, objects=True):
    """What a host serves of files: the manifest and each file's path."""
    if objects:
        served = {"/objects/{0}/{1}".format(digest[:2], digest) for digest in
                  (hashlib.md5(content).hexdigest() for content in files.values())}
    else:
        served = {"/runtime/1/" + relative for relative in files}
    return served | {MANIFEST_PATH}


CLIENT = ["env", "HOME={home}", "vellquarn-bootstrapper"]
CHECK = ["vellquarn-publish", "check"]
CASES = [
    # name, stage options, command (None: a shell reading stdin), status, hosts asked
    ("check_objects", [], CHECK, 0, {"primary", "fallback"}),
    ("check_plain_layout", ["--plain"], CHECK, 0, {"primary", "fallback"}),
    ("client", [], CLIENT, 0, {"primary"}),
    ("client_primary_down", ["--down", "primary"], CLIENT, 0, {"fallback"}),
    ("check_fallback_behind", ["--fallback", "{previous}"], CHECK, 1, {"primary", "fallback"}),
    ("shell", [], None, 0, {"primary", "fallback"}),
]


@pytest.fixture(scope="module")
def releases(e2e, tmp_path_factory):
    folder = tmp_path_factory.mktemp("stage")
    files = release("21.0.4")
    return SimpleNamespace(
        files=files,
        objects=publish(e2e.config, files, str(folder / "site")),
        plain=publish(e2e.config, files, str(folder / "plain"), objects=False),
        previous=publish(e2e.config, release("21.0.3"), str(folder / "previous")))


def stage(e2e, tmp_path, arguments, stdin=None):
    """scripts/stage.sh with arguments, run in tmp_path, its logs in logs/ and
    its temporary files in tmp/; its own environment but for the display."""
    os.mkdir(tmp_path / "tmp")
    os.mkdir(tmp_path / "xdg", 0o700)  # else Qt makes one in TMPDIR
    env = {**os.environ, "TMPDIR": str(tmp_path / "tmp"), "XDG_RUNTIME_DIR": str(tmp_path / "xdg"),
           "ASAN_OPTIONS": "detect_leaks=0"}
    env.pop("DISPLAY", None)
    build = os.path.dirname(os.environ["VQN_BUILD_FACTS"])
    return subprocess.run(["bash", STAGE, "--build", build, "--logs", "logs", *arguments],
                          cwd=tmp_path, env=env,
                          input=stdin, capture_output=True, text=True, timeout=240)


def left_running(folder):
    """Processes whose command line names folder."""
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as stream:
                args = stream.read().decode(errors="replace")
        except OSError:
            continue
        if str(folder) in args:
            found.append(args.replace("\0", " "))
    return found


@pytest.mark.parametrize("name, options, command, status, asked", CASES, ids=[c[0] for c in CASES])
def test_stage_serves_a_release_to_the_command_and_keeps_the_hosts_logs(
        e2e, releases, tmp_path, name, options, command, status, asked):
    plain = "--plain" in options
    options = [o.format(previous=releases.previous) for o in options if o != "--plain"]
    home = tmp_path / "home"
    served = releases.plain if plain else releases.objects
    arguments = [*options, served]
    if command:
        arguments += ["--", *(word.format(home=home) for word in command)]
    result = stage(e2e, tmp_path, arguments,
                   stdin=None if command else "vellquarn-publish check\nexit $?\n")
    report = f"stage exited {result.returncode}\n{result.stdout}\n{result.stderr}"
    assert result.returncode == status, report
    assert "Sanitizer" not in result.stderr, report
    assert result.stderr.splitlines()[-1].startswith(
        f"stage: the hosts' logs are in {tmp_path / 'logs'}"), report

    hosts = {"primary": e2e.config.primary.partition(":")[0],
             "fallback": e2e.config.fallback.partition(":")[0]}
    requests = read_access_log(tmp_path / "logs" / ACCESS_LOG)
    assert {line["host"] for line in requests} == {hosts[host] for host in asked}, requests
    assert all(line["client"] == "1" for line in requests), "the build's token, as a client's"
    primary = {line["uri"] for line in requests if line["host"] == hosts["primary"]}
    if "primary" in asked and status == 0:
        assert primary == paths_of(releases.files, objects=not plain)
    if command == CLIENT:
        runtime = home / "Library" / "Application Support" / "vellquarn" / "runtime"
        assert files_below(str(runtime)) == releases.files
        assert (runtime.parent / "started").read_text() == "java.lang.launcher.LauncherMain\n"

    assert left_running(tmp_path / "tmp") == [], "nginx stops with the command"
    assert os.listdir(tmp_path / "tmp") == [], "the stage's certificates and plan go"


@pytest.mark.parametrize("arguments, named", [
    (["{tmp}"], "{tmp}: no launcher/launcher_runtime.json in it"),
    (["--fallback", "{tmp}", "{site}"], "{tmp}: no launcher/launcher_runtime.json in it"),
    (["--down", "both", "{site}"], "argument --down: invalid choice: 'both'"),
    (["{site}", "--", "./not-a-program"], "./not-a-program: command not found"),
], ids=["not_a_served_folder", "fallback_not_a_served_folder", "bad_option", "no_such_command"])
def test_stage_refuses_in_one_line(e2e, releases, tmp_path, arguments, named):
    arguments = [a.format(tmp=tmp_path, site=releases.objects) for a in arguments]
    result = stage(e2e, tmp_path, arguments)
    expected = 127 if "command not found" in named else 125
    assert result.returncode == expected, result.stderr
    said = f"stage: {named.format(tmp=tmp_path)}"
    assert any(line.startswith(said) for line in result.stderr.splitlines()), result.stderr
    assert left_running(tmp_path / "tmp") == []
