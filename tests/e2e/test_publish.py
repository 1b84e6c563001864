"""The whole path an operator takes: vellquarn-publish writes the manifest and
the content-addressed objects of a runtime folder, nginx serves them with the
project's own configuration on both content hosts, the bootstrapper installs
from them cold and warm, and vellquarn-publish check vouches for both hosts,
or names what one of them would fail a client on."""

import hashlib
import json
import os
import re
import shutil
import stat
import subprocess
from dataclasses import dataclass
from types import SimpleNamespace

import pytest

from harness.hosts import HostPlan, WebServerPlan
from harness.manifest import MANIFEST_PATH, PLATFORM, Runtime, file_path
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


def release_files(home):
    files = dict(sample_runtime(home).files)
    files.update({relative: pseudo_random(relative, 4000) for relative in NAMES})
    return files


def publish_tree(e2e, home, files, name, base_url=None):
    """files, published with their objects into the folder name of home, for
    a content host to serve: (served root, what the tool said)."""
    source = os.path.join(home.home, name + "-tree")
    write_tree(source, files)
    root = os.path.join(home.home, name)
    os.makedirs(os.path.join(root, "launcher"))
    tool = publish(e2e, "manifest", source, "--base-url",
                   base_url or f"https://{e2e.config.primary}/objects/", "--objects",
                   os.path.join(root, "objects"), "-o", os.path.join(root, MANIFEST_PATH[1:]))
    return root, tool


def published(e2e, name, base_url=None):
    """A runtime folder, published into a folder for a content host to serve:
    (home, files, served root, what the tool said)."""
    home = e2e.new_home(name)
    files = release_files(home)
    root, tool = publish_tree(e2e, home, files, "served", base_url)
    return home, files, root, tool


def copy_of(root, folder):
    shutil.copytree(root, folder)
    return folder


def objects_below(root):
    """The served object files, by their paths relative to root."""
    return sorted(os.path.relpath(os.path.join(folder, name), root)
                  for folder, _, names in os.walk(os.path.join(root, "objects")) for name in names)


# Under AddressSanitizer: Qt 5's network thread, when it ends, can leave TLS
# connections it kept for more requests to the process's end (its thread
# storage goes after its last deferred deletions), which LeakSanitizer
# reports now and then. The check's own memory is checked by its unit tests.
CHECK_ENV = {"ASAN_OPTIONS": "detect_leaks=0"}


@scenario(seconds=10)
def publish_serve_bootstrap(e2e):
    home, files, root, tool = published(e2e, "publish")
    runs = {}
    for name in ("cold", "warm"):
        shutil.rmtree(home.record_dir, ignore_errors=True)
        runs[name] = e2e.run(home, WebServerPlan(root), WebServerPlan(root))
        runs[name].extra["files"] = files_below(home.runtime_dir)
    # Hosts that refuse every request without the client token: the check
    # still gets through.
    only_clients = WebServerPlan(root, only_clients=True)
    check = e2e.run(home, only_clients, only_clients,
                    program=e2e.config.publish, arguments=["check"], extra_env=CHECK_ENV)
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


@uses(publish_serve_bootstrap)
def test_the_client_token_is_in_no_log_of_the_hosts(outcome, e2e_config):
    token = e2e_config.token.encode()
    for name in ("cold", "warm", "check"):
        run = getattr(outcome, name)
        assert run.host_logs, "nginx logged nothing"
        for path in run.host_logs:
            with open(path, "rb") as stream:
                # Not an assert: its message would show the token.
                if token in stream.read():
                    pytest.fail(f"{name}: the token is in {path}")
        # Each request was logged, with whether it carried the token and
        # whether the check made it.
        served = [line for path in run.host_logs if path.endswith("vellquarn-access.log")
                  for line in open(path, "rb").read().splitlines()]
        marks = b" client=1 check=%d conn=" % (name == "check")
        assert served and all(marks in line for line in served), served[:3]


def own_lines_only(run, hosts):
    """Standard error holds the check's own lines only (its problem lines and
    the table of failures), none of Qt's."""
    foreign = [line for _, line in run.stderr
               if not line.startswith(("vellquarn-publish: ", "HOST "))
               and line.split(" ")[0] not in hosts]
    assert not foreign, run.describe()


@pytest.mark.smoke
@uses(publish_serve_bootstrap)
def test_check_vouches_for_both_hosts(outcome, e2e_config):
    check = outcome.check
    assert check.exit_code == 0, check.describe()
    summary = [line for _, line in check.stdout]
    assert summary[0].startswith(e2e_config.primary + ": "), summary
    assert summary[1].endswith("; the same release as " + e2e_config.primary), summary
    # The shipped configuration's headers are what a cache needs: no warning.
    assert check.stderr == [], check.describe()
    assert all(e["check"] and e["status"] == 200 for e in check.events), check.describe()
    assert e2e_config.token not in check.output()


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

# A base URL on loopback where nothing listens, in the run's own namespace.
NOWHERE = "https://127.0.0.9/objects/"


@dataclass
class CheckCase:
    hosts: object  # (e2e, served root, home, files) -> (primary plan, fallback plan)
    side: str = ""  # the host named in the failure
    reason: str = ""  # in its line of the table
    # {primary}, {fallback} and the pki's files ({untrusted_ca}, {trusted_ca},
    # {untrusted_cert}) filled in
    arguments: tuple = ()
    base_url: str = None
    seconds: float = 6
    status: int = 1


def lacking_one_object(e2e, root, home, files):
    fallback = copy_of(root, os.path.join(home.home, "fallback"))
    os.remove(os.path.join(fallback, objects_below(fallback)[0]))
    return WebServerPlan(root), WebServerPlan(fallback)


def small_object_missing_on_fallback(e2e, root, home, files):
    """nginx's 404 page is larger than the listed file."""
    fallback = copy_of(root, os.path.join(home.home, "fallback"))
    paths = [os.path.join(fallback, name) for name in objects_below(fallback)]
    os.remove(min((path for path in paths if os.path.getsize(path) > 0), key=os.path.getsize))
    return WebServerPlan(root), WebServerPlan(fallback)


def wrong_bytes_on_fallback(e2e, root, home, files):
    fallback = copy_of(root, os.path.join(home.home, "fallback"))
    victim = max((os.path.join(fallback, name) for name in objects_below(fallback)),
                 key=os.path.getsize)
    size = os.path.getsize(victim)
    os.chmod(victim, stat.S_IWUSR | stat.S_IRUSR)
    with open(victim, "wb") as stream:
        stream.write(b"x" * size)
    return WebServerPlan(root), WebServerPlan(fallback)


def redirecting_primary(e2e, root, home, files):
    primary = HostPlan().redirect(MANIFEST_PATH, 301, "/elsewhere.json")
    return primary, WebServerPlan(root)


def untrusted_primary(e2e, root, home, files):
    return WebServerPlan(root, trusted=False), WebServerPlan(root)


def untrusted_hosts(e2e, root, home, files):
    return WebServerPlan(root, trusted=False), WebServerPlan(root, trusted=False)


def previous_release_on_fallback(e2e, root, home, files):
    """The fallback still serves the release before: one file changed since,
    one added."""
    previous = dict(files)
    previous["release"] = b'JAVA_VERSION="21.0.3"\n'
    del previous[NAMES[0]]
    previous_root, tool = publish_tree(e2e, home, previous, "previous")
    assert tool.returncode == 0, tool.stderr
    return WebServerPlan(root), WebServerPlan(previous_root)


def trickling_file_on_primary(e2e, root, home, files):
    """A byte every 2 s: never silent for 30 s, far too slow for the program."""
    runtime = Runtime(files)
    primary = HostPlan().serve_runtime(runtime, e2e.config.primary)
    primary.misbehave(file_path("lib/modules"), files["lib/modules"], "trickle")
    return primary, WebServerPlan(root)


def file_cut_short_on_primary(e2e, root, home, files):
    """Half of a file, then silence on a connection kept open: the host
    stopped, and the idle limit says so."""
    primary = HostPlan().serve_runtime(Runtime(files), e2e.config.primary)
    primary.stall_midway(file_path("lib/modules"), files["lib/modules"])
    return primary, WebServerPlan(root)


def manifest_not_really_gzip_on_primary(e2e, root, home, files):
    primary = HostPlan().serve(MANIFEST_PATH, Runtime(files).manifest(e2e.config.primary),
                               headers={"Content-Encoding": "gzip"})
    return primary, WebServerPlan(root)


def slow_manifest_on_primary(e2e, root, home, files):
    """The manifest whole, but after more than the program's 10 s."""
    runtime = Runtime(files)
    primary = HostPlan().serve_runtime(runtime, e2e.config.primary)
    primary.serve(MANIFEST_PATH, runtime.manifest(e2e.config.primary), delay_s=10.5)
    return primary, WebServerPlan(root)


def manifest_without_cache_control_on_primary(e2e, root, home, files):
    """Everything right, but for the manifest's Cache-Control: the fault host
    sends none."""
    return HostPlan().serve_runtime(Runtime(files), e2e.config.primary), WebServerPlan(root)


def local_url_on_primary(make_local):
    """The primary's manifest lists release at a local URL with its digest:
    Qt reads such a URL itself, and a pipe blocks it for good."""
    def hosts(e2e, root, home, files):
        url, content = make_local(home)
        manifest = json.loads(Runtime(files).manifest(e2e.config.primary))
        manifest[PLATFORM]["release"] = [hashlib.md5(content).hexdigest(), len(content), url]
        primary = HostPlan().serve_runtime(Runtime(files), e2e.config.primary)
        primary.serve(MANIFEST_PATH, json.dumps(manifest).encode())
        return primary, WebServerPlan(root)
    return hosts


def local_file(home):
    path = os.path.join(home.home, "local")
    with open(path, "wb") as stream:
        stream.write(b"a file no host serves")
    return "file://" + path, b"a file no host serves"


def named_pipe(home):
    path = os.path.join(home.home, "pipe")
    os.mkfifo(path)
    return "file://" + path, b""


def both_served(e2e, root, home, files):
    return WebServerPlan(root), WebServerPlan(root)


CHECKS = {
    "lacking_one_object": CheckCase(lacking_one_object, "fallback", "status 404"),
    "small_object_missing_on_fallback": CheckCase(small_object_missing_on_fallback, "fallback",
                                                  "status 404"),
    "wrong_bytes_on_fallback": CheckCase(wrong_bytes_on_fallback, "fallback", "wrong digest"),
    "redirecting_primary": CheckCase(redirecting_primary, "primary", "redirect to"),
    "untrusted_primary": CheckCase(untrusted_primary, "primary", "TLS: "),
    "previous_release_on_fallback": CheckCase(previous_release_on_fallback, "fallback",
                                              "another release: "),
    "trickling_file_on_primary": CheckCase(trickling_file_on_primary, "primary",
                                           "too slow: fewer than 1024 bytes in 30 s",
                                           seconds=35),
    "file_url_on_primary": CheckCase(local_url_on_primary(local_file), "primary",
                                     f"unusable manifest: {PLATFORM}/release: the URL file://"),
    "pipe_url_on_primary": CheckCase(local_url_on_primary(named_pipe), "primary",
                                     f"unusable manifest: {PLATFORM}/release: the URL file://"),
    "file_cut_short_on_primary": CheckCase(file_cut_short_on_primary, "primary",
                                           "unreachable: no data for 30 s", seconds=35),
    # "bad encoding: ..." where Qt fails the body (Qt 6); Qt 5 turns this
    # one into a byte of nothing, so the manifest is unusable "as decoded".
    "manifest_not_really_gzip_on_primary": CheckCase(manifest_not_really_gzip_on_primary,
                                                     "primary", "Content-Encoding gzip"),
    "slow_manifest_on_primary": CheckCase(slow_manifest_on_primary, "primary",
                                          "too slow: not complete within 10 s", seconds=12),
    # --primary with its port spelled out: the rewrite finds nothing to
    # replace, so a client of the fallback would get every file from the primary.
    "primary_spelled_with_its_port": CheckCase(
        both_served, "fallback", "no file URL names ", arguments=("--primary", "{primary}:443")),
    "another_authority": CheckCase(
        untrusted_hosts, "primary",
        'TLS: certificate issued by "Vellquarn e2e untrusted CA", not by the --ca authority '
        '"Vellquarn e2e trusted CA"', arguments=("--ca", "{trusted_ca}")),
    # What does not fail the check.
    "skew_allowed": CheckCase(previous_release_on_fallback, arguments=("--allow-skew",),
                              status=0),
    "private_authority": CheckCase(untrusted_hosts, arguments=("--ca", "{untrusted_ca}"),
                                   status=0),
    # Nor does it run: a host's own certificate is no authority.
    "host_certificate_as_authority": CheckCase(untrusted_hosts,
                                               arguments=("--ca", "{untrusted_cert}"), status=2),
    "manifest_a_cache_may_keep": CheckCase(manifest_without_cache_control_on_primary,
                                           status=0),
    # Nor does this pass, but it is said once a host.
    "base_url_names_no_host": CheckCase(both_served, base_url=NOWHERE),
}


def check_scenario(name):
    def run(e2e):
        c = CHECKS[name]
        home, files, root, _ = published(e2e, name, c.base_url)
        primary, fallback = c.hosts(e2e, root, home, files)
        pki = e2e.pki
        arguments = ["check", *(argument.format(
            primary=e2e.config.primary, fallback=e2e.config.fallback,
            untrusted_ca=pki.untrusted_ca, trusted_ca=pki.trusted_ca,
            untrusted_cert=pki.untrusted_cert) for argument in c.arguments)]
        return e2e.run(home, primary, fallback, program=e2e.config.publish,
                       arguments=arguments, extra_env=CHECK_ENV)
    run.__name__ = "check_" + name
    return scenario(seconds=CHECKS[name].seconds)(run)


CHECK_SCENARIOS = {name: check_scenario(name) for name in CHECKS}
FAULTS = [name for name, c in CHECKS.items() if c.reason]


@pytest.mark.parametrize("fault", [case(name, CHECK_SCENARIOS[name]) for name in FAULTS])
def test_check_names_what_a_host_would_fail_on(outcome, fault, e2e_config):
    c = CHECKS[fault]
    host = e2e_config.primary if c.side == "primary" else e2e_config.fallback
    run = outcome
    assert run.exit_code == 1, run.describe()
    failures = [line for _, line in run.stderr if line.startswith(host + " ")]
    assert any(c.reason in line for line in failures), run.describe()
    own_lines_only(run, (e2e_config.primary, e2e_config.fallback))


@uses(CHECK_SCENARIOS["previous_release_on_fallback"])
def test_a_fallback_one_release_behind_is_named_file_by_file(outcome, e2e_config):
    primary, fallback = e2e_config.primary, e2e_config.fallback
    rows = sorted(re.split(r"\s{2,}", line)[1] for _, line in outcome.stderr
                  if line.startswith(fallback + " "))
    assert rows == sorted(["release", NAMES[0]]), outcome.describe()
    assert outcome.stdout[1][1].endswith(f"another release than {primary} (2 files differ)")


@uses(CHECK_SCENARIOS["skew_allowed"])
def test_allow_skew_passes_a_rollout_in_progress_and_still_says_so(outcome, e2e_config):
    assert outcome.exit_code == 0, outcome.describe()
    assert [line for _, line in outcome.stderr] == [
        f"vellquarn-publish: {e2e_config.fallback}: serves another release than "
        f"{e2e_config.primary} (2 files differ); allowed by --allow-skew"]


@uses(CHECK_SCENARIOS["private_authority"])
def test_a_private_authority_is_trusted_for_the_run(outcome):
    assert outcome.exit_code == 0, outcome.describe()
    assert outcome.stderr == [], outcome.describe()


@uses(CHECK_SCENARIOS["manifest_a_cache_may_keep"])
def test_a_manifest_a_cache_may_keep_is_warned_of_without_failing(outcome, e2e_config):
    assert outcome.exit_code == 0, outcome.describe()
    assert [line for _, line in outcome.stderr] == [
        f"vellquarn-publish: {e2e_config.primary}: launcher/launcher_runtime.json: served "
        "without Cache-Control: a cache may go on serving the old release after an upload "
        "(send no-cache)"]


@uses(CHECK_SCENARIOS["base_url_names_no_host"])
def test_a_base_url_naming_no_host_fails_both_and_is_asked_once(outcome, e2e_config):
    """The URLs name neither host: the primary's files are asked for, once
    for their host; the fallback's, all elsewhere too, are not."""
    primary, fallback = e2e_config.primary, e2e_config.fallback
    assert outcome.exit_code == 1, outcome.describe()
    lines = [line for _, line in outcome.stderr]
    assert len(lines) == 4, outcome.describe()
    assert lines[0].startswith(f"vellquarn-publish: {primary}: all "), lines[0]
    assert "file URLs name https://127.0.0.9, unreachable: Connection refused" in lines[0]
    rows = {re.split(r"\s{2,}", line)[0]: re.split(r"\s{2,}", line)[1:] for line in lines[2:]}
    manifest_url = f"https://{{}}{MANIFEST_PATH}"
    assert rows[primary] == [
        MANIFEST_PATH[1:], f"no file URL names {primary}: the fallback's rewrite would change "
        "none, so its clients would not use it (the URLs name https://127.0.0.9)",
        manifest_url.format(primary)], rows
    assert rows[fallback] == [
        MANIFEST_PATH[1:], f"no file URL names {fallback} after the rewrite of {primary}: its "
        "clients would get every file from https://127.0.0.9 (none asked for)",
        manifest_url.format(fallback)], rows
    assert outcome.requests("fallback") == [MANIFEST_PATH]


@uses(CHECK_SCENARIOS["primary_spelled_with_its_port"])
def test_a_fallback_whose_files_come_from_elsewhere_is_not_vouched_for(outcome, e2e_config):
    assert outcome.requests("fallback") == [MANIFEST_PATH], "no file asked of the fallback"
    summary = [line for _, line in outcome.stdout]
    assert summary[0].startswith(f"{e2e_config.primary}:443: ") and " 0/" not in summary[0]
    assert summary[1].startswith(f"{e2e_config.fallback}: 0/"), summary


@uses(CHECK_SCENARIOS["host_certificate_as_authority"])
def test_a_host_certificate_given_as_authority_is_refused(outcome, e2e):
    assert outcome.exit_code == 2, outcome.describe()
    lines = [line for _, line in outcome.stderr]
    assert len(lines) == 1, outcome.describe()
    assert lines[0].startswith(f"vellquarn-publish: {e2e.pki.untrusted_cert}: \"cdn"), lines
    assert lines[0].endswith("\" is not a certificate authority (no basicConstraints CA:TRUE): "
                             "give its issuer, \"Vellquarn e2e untrusted CA\""), lines
    assert outcome.stdout == [] and outcome.events == [], outcome.describe()
