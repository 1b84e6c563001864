"""The whole path an operator takes: vellquarn-publish writes the manifest and
the content-addressed objects of a runtime folder, nginx serves them with the
project's own configuration on both content hosts, the bootstrapper installs
from them cold and warm, and vellquarn-publish check vouches for both hosts,
or names what one of them would fail a client on."""

import os
import shutil
import stat
import subprocess
from types import SimpleNamespace

import pytest

from harness.hosts import HostPlan, WebServerPlan
from harness.manifest import MANIFEST_PATH
from harness.runtimes import files_through_links, jlink_image, pseudo_random, sample_runtime
from harness.tree import files_below
from scenarios import case, scenario, uses

NAMES = ["lib/fonts/Шрифт обычный.ttf", "legal/100% sure.md", "lib/a b/c d.bin"]
EMPTY_FOLDER = "lib/empty"


def publish(e2e, *arguments):
    return subprocess.run([e2e.config.publish, *arguments], capture_output=True, text=True,
                          timeout=300)


def write_tree(folder, files):
    for relative, content in files.items():
        path = os.path.join(folder, relative)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as stream:
            stream.write(content)
    os.chmod(os.path.join(folder, "bin", "java"), 0o755)
    os.makedirs(os.path.join(folder, EMPTY_FOLDER))


def published(e2e, name):
    """A runtime folder, published into a folder for a content host to serve:
    (home, files, served root, what the tool said)."""
    home = e2e.new_home(name)
    files = dict(sample_runtime(home).files)
    files.update({relative: pseudo_random(relative, 4000) for relative in NAMES})
    source = os.path.join(home.home, "release")
    write_tree(source, files)
    root = os.path.join(home.home, "served")
    os.makedirs(os.path.join(root, "launcher"))
    tool = publish(e2e, "manifest", source, "--base-url",
                   f"https://{e2e.config.primary}/objects/", "--objects",
                   os.path.join(root, "objects"), "-o", os.path.join(root, MANIFEST_PATH[1:]))
    return home, files, root, tool


def copy_of(root, folder):
    shutil.copytree(root, folder)
    return folder


def objects_below(root):
    """The served object files, by their paths relative to root."""
    return sorted(os.path.relpath(os.path.join(folder, name), root)
                  for folder, _, names in os.walk(os.path.join(root, "objects")) for name in names)


@scenario(seconds=10)
def publish_serve_bootstrap(e2e):
    home, files, root, tool = published(e2e, "publish")
    runs = {}
    for name in ("cold", "warm"):
        shutil.rmtree(home.record_dir, ignore_errors=True)
        runs[name] = e2e.run(home, WebServerPlan(root), WebServerPlan(root))
        runs[name].extra["files"] = files_below(home.runtime_dir)
    check = e2e.run(home, WebServerPlan(root), WebServerPlan(root),
                    program=e2e.config.publish, arguments=["check"])
    return SimpleNamespace(home=home, files=files, root=root, tool=tool, check=check, **runs)


@pytest.mark.smoke
@uses(publish_serve_bootstrap)
def test_published_runtime_installs_cold_and_warm_from_nginx(outcome):
    assert outcome.tool.returncode == 0, outcome.tool.stderr
    cold, warm = outcome.cold, outcome.warm
    assert cold.exit_code == 0, cold.describe()
    assert cold.extra["files"] == outcome.files
    assert cold.java is not None and cold.java["stdin"] == " 00\n"
    fetched = cold.requests("primary")
    assert fetched[0] == MANIFEST_PATH
    assert all(path.startswith("/objects/") for path in fetched[1:]), fetched
    assert len(set(fetched[1:])) == len({bytes(content) for content in outcome.files.values()})
    assert all(e["token_ok"] for e in cold.events), "every request carries the token"
    assert warm.exit_code == 0, warm.describe()
    assert warm.requests("primary") == [MANIFEST_PATH]


@pytest.mark.smoke
@uses(publish_serve_bootstrap)
def test_check_vouches_for_both_hosts(outcome, e2e_config):
    check = outcome.check
    assert check.exit_code == 0, check.describe()
    summary = check.output()
    for host in (e2e_config.primary, e2e_config.fallback):
        assert host in summary
    assert e2e_config.token not in summary


# --- A real runtime ----------------------------------------------------------------------

@scenario(seconds=40)
def jlink_runtime(e2e):
    """A jlink image of Debian's JDK, links and all, as an operator publishes
    it; a Linux runtime stands in for the Mac's, hence
    --allow-foreign-binaries."""
    home = e2e.new_home("jlink")
    image = jlink_image(os.path.join(home.home, "jdk"))
    root = os.path.join(home.home, "served")
    os.makedirs(os.path.join(root, "launcher"))
    flags = ["--follow-links", "--allow-foreign-binaries"]
    lint = publish(e2e, "lint", image, *flags)
    tool = publish(e2e, "manifest", image, *flags, "--base-url",
                   f"https://{e2e.config.primary}/objects/", "--objects",
                   os.path.join(root, "objects"), "-o", os.path.join(root, MANIFEST_PATH[1:]))
    # A real bin/java writes no record: nothing to wait for.
    no_record = {"java_record": None}
    cold = e2e.run(home, WebServerPlan(root), WebServerPlan(root), extra_plan=no_record)
    installed = files_below(home.runtime_dir)
    java = (subprocess.run([home.path("bin/java"), "-version"], capture_output=True, text=True,
                           timeout=120) if os.path.exists(home.path("bin/java")) else None)
    check = e2e.run(home, WebServerPlan(root), WebServerPlan(root), program=e2e.config.publish,
                    arguments=["check"], extra_plan=no_record)
    return SimpleNamespace(image=image, lint=lint, tool=tool, cold=cold, installed=installed,
                           java=java, check=check)


@uses(jlink_runtime)
def test_jlink_image_goes_through_nginx_and_the_bootstrapper_byte_for_byte(outcome):
    assert outcome.tool.returncode == 0, outcome.tool.stderr
    assert os.path.islink(os.path.join(outcome.image, "legal", "java.logging", "LICENSE")), \
        "the image has the links --follow-links is there for"
    assert outcome.cold.exit_code == 0, outcome.cold.describe()
    assert outcome.installed == files_through_links(outcome.image)
    assert outcome.java is not None and outcome.java.returncode == 0, outcome.java
    assert 'version "17' in outcome.java.stderr, outcome.java.stderr
    assert outcome.check.exit_code == 0, outcome.check.describe()


@uses(jlink_runtime)
def test_jlink_image_lint_warns_of_what_a_mac_client_would_not_get(outcome):
    """Warnings only (the foreign programs allowed): bin/java and
    lib/jspawnhelper are Linux programs, and every other executable of the
    image arrives without its executable bit."""
    lint = outcome.lint
    assert lint.returncode == 0, lint.stderr
    assert lint.stderr == outcome.tool.stderr, "manifest lints with the same rules"
    warned = lint.stderr.splitlines()
    assert all(": warning: " in line for line in warned), warned
    programs = {"bin/java", "lib/jspawnhelper"}
    for program in programs:
        assert (f"vellquarn-publish: {program}: warning: an ELF executable for x86-64: "
                "will not start on osx-x64 clients") in warned
    executables = sorted(path for path in files_through_links(outcome.image)
                         if path not in programs
                         and os.access(os.path.join(outcome.image, path), os.X_OK))
    assert executables, "a JDK image has programs beside bin/java"
    assert sorted(line.split(": ")[1] for line in warned
                  if line.endswith(": will not be executable on clients")) == executables


# --- What check finds -----------------------------------------------------------------

def lacking_one_object(e2e, root, home):
    fallback = copy_of(root, os.path.join(home.home, "fallback"))
    os.remove(os.path.join(fallback, objects_below(fallback)[0]))
    return WebServerPlan(root), WebServerPlan(fallback)


def wrong_bytes_on_fallback(e2e, root, home):
    fallback = copy_of(root, os.path.join(home.home, "fallback"))
    victim = max((os.path.join(fallback, name) for name in objects_below(fallback)),
                 key=os.path.getsize)
    size = os.path.getsize(victim)
    os.chmod(victim, stat.S_IWUSR | stat.S_IRUSR)
    with open(victim, "wb") as stream:
        stream.write(b"x" * size)
    return WebServerPlan(root), WebServerPlan(fallback)


def redirecting_primary(e2e, root, home):
    primary = HostPlan().redirect(MANIFEST_PATH, 301, "/elsewhere.json")
    return primary, WebServerPlan(root)


def untrusted_primary(e2e, root, home):
    return WebServerPlan(root, trusted=False), WebServerPlan(root)


FAULTS = {
    "lacking_one_object": (lacking_one_object, "fallback", "status 404"),
    "wrong_bytes_on_fallback": (wrong_bytes_on_fallback, "fallback", "wrong digest"),
    "redirecting_primary": (redirecting_primary, "primary", "redirect to"),
    "untrusted_primary": (untrusted_primary, "primary", "TLS: "),
}


def fault_scenario(name):
    def run(e2e):
        home, _, root, _ = published(e2e, name)
        primary, fallback = FAULTS[name][0](e2e, root, home)
        # Under AddressSanitizer a failed transfer can leave a few of Qt's own
        # connection objects to the process's end, which LeakSanitizer then
        # reports; the tool's own memory is checked by its unit tests.
        return e2e.run(home, primary, fallback, program=e2e.config.publish,
                       arguments=["check"], extra_env={"ASAN_OPTIONS": "detect_leaks=0"})
    run.__name__ = "check_" + name
    return scenario(seconds=6)(run)


FAULT_SCENARIOS = {name: fault_scenario(name) for name in FAULTS}


@pytest.mark.parametrize("fault", [case(name, FAULT_SCENARIOS[name]) for name in FAULTS])
def test_check_names_what_a_host_would_fail_on(outcome, fault, e2e_config):
    _, side, reason = FAULTS[fault]
    host = e2e_config.primary if side == "primary" else e2e_config.fallback
    run = outcome
    assert run.exit_code == 1, run.describe()
    failures = [line for _, line in run.stdout if line.startswith(host + " ")]
    assert any(reason in line for line in failures), run.describe()
