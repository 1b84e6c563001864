"""Successful runs: cold, warm, repair, a large runtime, and the launch."""

import os
import re
import shutil
import time
from types import SimpleNamespace

import pytest

from harness import texts
from harness.hosts import HostPlan
from harness.manifest import MANIFEST_PATH, Runtime, file_path
from harness.program import Home
from harness.runtimes import large_runtime, pseudo_random, sample_runtime
from harness.tree import files_below, mtimes, snapshot
from harness.window_trace import HANDED_OVER
from scenarios import case, scenario, uses

STATUS_TEXTS = texts.STATUS["en"]
EXECUTABLES = ["bin/java", "lib/jspawnhelper"]
QUARANTINE = "user.com.apple.quarantine"


def assert_status_texts(run):
    """All four texts handed to the window in order. The program exits right
    after handing over the last one, so the window may never apply it."""
    assert sum(line == HANDED_OVER for _, line in run.stderr) == len(STATUS_TEXTS)
    assert run.texts() in (STATUS_TEXTS, STATUS_TEXTS[:-1]), run.texts()


def mode(path):
    return os.stat(path).st_mode & 0o7777


def user_attributes(path):
    return [name for name in os.listxattr(path, follow_symlinks=False) if name.startswith("user.")]


@scenario(seconds=12)
def cold_warm_repair(e2e):
    home = e2e.new_home("cold-warm-repair")
    runtime = sample_runtime(home)

    def primary():
        return HostPlan().serve_runtime(runtime, e2e.config.primary)

    # Cold: an empty install root. The program must replace an inherited
    # VQN_BOOTSTRAPPER, whose file it deletes at start-up.
    stale = os.path.join(home.home, "previous-bootstrapper")
    with open(stale, "w", encoding="ascii") as stream:
        stream.write("left by the program that started us")
    cold = e2e.run(home, primary(), HostPlan(), extra_env={"VQN_BOOTSTRAPPER": stale})
    cold.extra.update(stale_left=os.path.exists(stale), files=files_below(home.runtime_dir),
                      modes={name: mode(home.path(name)) for name in EXECUTABLES})

    # Warm: everything intact, but old, with the wrong modes and marked.
    shutil.rmtree(home.record_dir, ignore_errors=True)
    past = time.time_ns() - 400 * 24 * 3600 * 10**9
    for folder, folders, files in os.walk(home.runtime_dir):
        for name in folders + files:
            os.utime(os.path.join(folder, name), ns=(past, past))
    os.chmod(home.path("bin/java"), 0o777)
    os.chmod(home.path("lib/jspawnhelper"), 0o600)
    marked = ["bin/java", "lib/server/libjvm.so", "."]
    for name in marked:
        os.setxattr(home.path(name), QUARANTINE, b"0081;5f000000;Safari;")
    before = snapshot(home.runtime_dir)
    warm = e2e.run(home, primary(), HostPlan())
    warm.extra.update(before=before, after=snapshot(home.runtime_dir),
                      marks={name: user_attributes(home.path(name)) for name in marked})

    # Repair: damaged, emptied and missing files, and foreign ones.
    shutil.rmtree(home.record_dir, ignore_errors=True)
    with open(home.path("lib/modules"), "r+b") as stream:
        stream.seek(1000)
        stream.write(b"\xff\xfe")
    open(home.path("release"), "wb").close()
    os.remove(home.path("conf/security/java.security"))
    foreign = ["foreign.txt", "bin/.DS_Store", "extra/deep/x.bin", "lib/server/old.so"]
    for name in foreign:
        os.makedirs(os.path.dirname(home.path(name)), exist_ok=True)
        with open(home.path(name), "wb") as stream:
            stream.write(b"not ours")
    before = snapshot(home.runtime_dir)
    repair = e2e.run(home, primary(), HostPlan())
    repair.extra.update(before=before, after=snapshot(home.runtime_dir),
                        files=files_below(home.runtime_dir),
                        extra_folder=os.path.exists(home.path("extra")))
    return SimpleNamespace(home=home, runtime=runtime, cold=cold, warm=warm, repair=repair)


# A Mac starts an application with a soft limit of 256 open files (the hard
# one far above), fewer than a real runtime has files.
MAC_OPEN_FILES = ["prlimit", "--nofile=256:20000", "--"]


@scenario(seconds=20)
def large_cold_run(e2e):
    home = e2e.new_home("large")
    runtime = large_runtime(home, 400)
    # A pause per file makes parallel downloads overlap at the host.
    primary = HostPlan().serve_runtime(runtime, e2e.config.primary, delay_s=0.01)
    run = e2e.run(home, primary, HostPlan(), extra_plan={"command_prefix": MAC_OPEN_FILES})
    run.extra["files"] = files_below(home.runtime_dir)
    return SimpleNamespace(home=home, runtime=runtime, run=run)


def file_requests(runtime):
    return sorted("/files/" + name for name in runtime.files)


@pytest.mark.smoke
@uses(cold_warm_repair)
def test_cold_run_installs_the_runtime_and_starts_it(outcome, e2e_config):
    cold = outcome.cold
    assert cold.exit_code == 0, cold.describe()
    assert cold.extra["files"] == outcome.runtime.files
    assert cold.extra["modes"] == {name: 0o755 for name in EXECUTABLES}
    assert_status_texts(cold)
    assert sorted(cold.requests("primary")) == sorted([MANIFEST_PATH] + file_requests(outcome.runtime))
    assert cold.requests("fallback") == []
    assert "Успешная загрузка с основного домена" in cold.output()
    assert e2e_config.token not in cold.output()


@uses(cold_warm_repair)
def test_cold_run_logs_one_manifest_request(outcome, e2e_config):
    manifest = outcome.runtime.manifest(e2e_config.primary)
    url = f"https://{e2e_config.primary}{MANIFEST_PATH}"
    log = outcome.cold.request_log(1)
    assert log["stdout"][0] == f"START GET {url} | timeout=10000ms | headers: UA=<hidden>"
    assert re.fullmatch(rf"DONE \| status=200 OK \| tls=yes \| content-length={len(manifest)}"
                        r" \| elapsed=\d+ms", log["stdout"][1]), log
    assert len(log["stdout"]) == 2 and log["stderr"] == []
    assert outcome.cold.request_ids() == [1]


@uses(cold_warm_repair)
def test_runtime_is_started_as_specified_and_outlives_the_program(outcome, e2e_config):
    java = outcome.cold.java
    assert java is not None, outcome.cold.describe()
    assert java["args"] == "java.lang.launcher.LauncherMain\n"
    assert java["cwd"] == os.path.join(outcome.home.runtime_dir, "bin") + "\n"
    assert java["bootstrapper"] == os.path.realpath(e2e_config.program)
    assert java["home"] == outcome.home.install_root
    assert java["stdin"] == " 00\n", "one zero byte, then end of input"
    assert java["running_after_exit"], "the runtime must keep running after the program exits"
    assert java["finished"]
    assert not outcome.cold.extra["stale_left"]


@pytest.mark.smoke
@uses(cold_warm_repair)
def test_warm_run_downloads_and_rewrites_nothing(outcome):
    warm = outcome.warm
    assert warm.exit_code == 0, warm.describe()
    assert warm.requests("primary") == [MANIFEST_PATH]
    assert mtimes(warm.extra["after"]) == mtimes(warm.extra["before"])
    assert_status_texts(warm)
    assert warm.java is not None and warm.java["stdin"] == " 00\n"


@uses(cold_warm_repair)
def test_warm_run_resets_modes_and_clears_attributes(outcome):
    warm = outcome.warm
    for name in EXECUTABLES:
        assert warm.extra["after"][name].mode == 0o755, name
    assert warm.extra["marks"] == {name: [] for name in warm.extra["marks"]}


@pytest.mark.smoke
@uses(cold_warm_repair)
def test_repair_fetches_only_damaged_files_and_removes_foreign_ones(outcome):
    repair = outcome.repair
    assert repair.exit_code == 0, repair.describe()
    repaired = ["/files/conf/security/java.security", "/files/lib/modules", "/files/release"]
    assert sorted(repair.requests("primary")) == sorted([MANIFEST_PATH] + repaired)
    assert repair.extra["files"] == outcome.runtime.files
    assert not repair.extra["extra_folder"]
    for name in set(outcome.runtime.files) - {path[len("/files/"):] for path in repaired}:
        assert repair.extra["after"][name].mtime_ns == repair.extra["before"][name].mtime_ns, name


@uses(large_cold_run)
def test_cold_run_of_a_large_runtime(outcome):
    run = outcome.run
    assert run.exit_code == 0, run.describe()
    assert run.extra["files"] == outcome.runtime.files
    assert sorted(run.requests("primary")) == sorted([MANIFEST_PATH] + file_requests(outcome.runtime))
    assert run.java is not None


@uses(large_cold_run)
def test_downloads_run_in_parallel_up_to_four_at_once(outcome):
    most = outcome.run.most_in_flight["primary"]
    assert most <= min(4, os.cpu_count())
    assert most >= min(2, len(os.sched_getaffinity(0))), "downloads must overlap"


@scenario(seconds=4)
def failing_xattr(e2e):
    """An xattr that fails, as one installed with pip and found first on PATH
    does with the options it does not know."""
    home = e2e.new_home("failing-xattr")
    runtime = sample_runtime(home)
    tools = os.path.join(home.home, "tools")
    os.mkdir(tools)
    with open(os.path.join(tools, "xattr"), "w", encoding="ascii") as stream:
        stream.write('#!/bin/sh\necho "usage: xattr [-lz] file [file ...]" >&2\n'
                     'echo "xattr: error: unrecognized option -rc" >&2\nexit 2\n')
    os.chmod(os.path.join(tools, "xattr"), 0o755)
    run = e2e.run(home, HostPlan().serve_runtime(runtime, e2e.config.primary), HostPlan(),
                  path=tools + ":/usr/bin:/bin")
    return SimpleNamespace(home=home, runtime=runtime, run=run)


@uses(failing_xattr)
def test_a_failing_xattr_is_written_down_and_the_run_goes_on(outcome):
    run = outcome.run
    assert run.exit_code == 0, run.describe()
    assert run.java is not None, "the runtime must still start"
    assert_status_texts(run)
    assert f"xattr -rc {outcome.home.runtime_dir}: exit status 2: usage: xattr [-lz] file " \
           "[file ...] xattr: error: unrecognized option -rc" in [line for _, line in run.stderr]


# --- Names in any script --------------------------------------------------------

# Spaces, a percent sign and names outside ASCII, in the runtime and in the
# home folder, under each locale a user may have.
UNUSUAL_NAMES = ["lib/fonts/Шрифт обычный.ttf", "legal/java.base/ÄÖÜ notice.md",
                 "conf/100% sure.txt", "lib/a b/c d.bin"]
FONT = UNUSUAL_NAMES[0]
LOCALES = ["C.UTF-8", "en_US.UTF-8", "ru_RU.UTF-8"]


def names_scenario(locale):
    def run(e2e):
        home = Home(os.path.join(e2e.new_home("names").home, "Пользователь café"))
        os.mkdir(home.home)
        files = dict(sample_runtime(home).files)
        files.update({name: pseudo_random(name, 5000) for name in UNUSUAL_NAMES})
        runtime = Runtime(files)
        env = {"LANG": locale, "LC_ALL": locale}

        def primary():
            return HostPlan().serve_runtime(runtime, e2e.config.primary)

        cold = e2e.run(home, primary(), HostPlan(), extra_env=env)
        cold.extra["files"] = files_below(home.runtime_dir)
        shutil.rmtree(home.record_dir, ignore_errors=True)
        before = snapshot(home.runtime_dir)
        warm = e2e.run(home, primary(), HostPlan(), extra_env=env)
        warm.extra.update(before=before, after=snapshot(home.runtime_dir))
        # A damaged file that the host serves damaged too: the report names it.
        os.makedirs(os.path.dirname(home.path(FONT)), exist_ok=True)
        with open(home.path(FONT), "wb") as stream:
            stream.write(b"damaged")
        damaged = e2e.run(home, primary().serve(file_path(FONT), b"damaged"), HostPlan(),
                          extra_env=env)
        return SimpleNamespace(home=home, runtime=runtime, cold=cold, warm=warm, damaged=damaged)
    run.__name__ = "names_" + locale.replace(".", "_").replace("-", "_")
    return scenario(seconds=10)(run)


NAMES_SCENARIOS = {locale: names_scenario(locale) for locale in LOCALES}


def names_params():
    return [case(locale, NAMES_SCENARIOS[locale], smoke={"C.UTF-8"})
            for locale in LOCALES]


@pytest.mark.parametrize("locale", names_params())
def test_names_in_any_script_install_cold_and_warm(outcome, locale):
    cold, warm = outcome.cold, outcome.warm
    assert cold.exit_code == 0, cold.describe()
    assert cold.extra["files"] == outcome.runtime.files
    assert sorted(cold.requests("primary")) == sorted(
        [MANIFEST_PATH] + [file_path(name) for name in outcome.runtime.files])
    assert warm.exit_code == 0, warm.describe()
    assert warm.requests("primary") == [MANIFEST_PATH]
    assert warm.extra["after"] == warm.extra["before"]


@pytest.mark.parametrize("locale", names_params())
def test_integrity_report_names_the_file_readably(outcome, locale):
    run = outcome.damaged
    path = outcome.home.path(FONT)
    expected = texts.damaged(path, texts.language(locale))
    assert run.exit_code == 1, run.describe()
    assert run.texts()[-1] == expected, run.describe()


# --- Folders the manifest has no key for ------------------------------------------

@scenario(seconds=6)
def undeclared_folders(e2e):
    home = e2e.new_home("undeclared")
    # conf has no key at all; lib has one, lib/server has none.
    runtime = Runtime(sample_runtime(home).files,
                      undeclared={"conf/security/java.security", "lib/server/libjvm.so"})
    runs = []
    for attempt in range(2):
        shutil.rmtree(home.record_dir, ignore_errors=True)
        if attempt:
            with open(home.path("conf/security/stray"), "wb") as stream:
                stream.write(b"not ours")
        runs.append(e2e.run(home, HostPlan().serve_runtime(runtime, e2e.config.primary),
                            HostPlan()))
    return SimpleNamespace(home=home, runtime=runtime, runs=runs,
                           files=files_below(home.runtime_dir))


@uses(undeclared_folders)
def test_listed_files_in_undeclared_folders_start_every_time(outcome):
    second = outcome.runs[1]
    for run in outcome.runs:
        assert run.exit_code == 0, run.describe()
        assert run.java is not None, run.describe()
    assert second.requests("primary") == [MANIFEST_PATH]
    assert outcome.files == outcome.runtime.files, "the stray goes, the listed files stay"
