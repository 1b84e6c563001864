#!/usr/bin/env python3
"""The bootstrapper's main job on this machine, from an empty install root.

Serves a sample runtime of realistic shape from two local HTTPS content hosts
under the build's host names (loopback only, in a private network namespace,
trusted through a test CA made here: the end-to-end tests' harness), then
runs the program as built three times in a real window, photographing it:

  1. cold start: everything is downloaded, and the sample runtime started;
  2. warm start: nothing is downloaded;
  3. failover: the primary host is down, the fallback host serves.

It ends with an account of the three runs. Screenshots, the program's and
the hosts' logs, the account and the install root stay in out/run-<time>/
(none when the runtime cannot be published). Sizes are in MB of 10^6 bytes,
as vellquarn-publish prints them.

With --runtime DIR the runs serve your own runtime folder instead of the
sample, published with --follow-links (a real runtime has links) and
--allow-foreign-binaries (here a Linux runtime stands in for the Mac's), and
the installed bin/java is then asked for its -version.

  python3 scripts/demo/demo.py [--build-dir DIR] [--big | --runtime DIR] [--russian]
                               [--stalled-host] [--rate MB/S] [--xvfb] [--out DIR]
"""

import argparse
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

from harness.authority import make_pki
from harness.build import Config
from harness.display import Display
from harness.hosts import HostPlan, WebServerPlan, split_host
from harness.manifest import MANIFEST_PATH, PLATFORM
from harness.nginx import ACCESS_LOG
from harness.program import Harness, Home
from harness.tree import digests_below, mtimes, snapshot
from sample_runtime import demo_runtime

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))

WINDOW_DRIVER = os.path.join(HERE, "window_driver.py")
XATTR_PAUSE_S = 1.5
MB = 1000 * 1000  # as vellquarn-publish counts


def parse_arguments():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build-dir", default=os.path.join(ROOT, "build", "default"),
                        help="build folder, holding build-facts.json (default: %(default)s)")
    size = parser.add_mutually_exclusive_group()
    size.add_argument("--big", action="store_true",
                      help="a bigger runtime: about 1,800 files, 420 MB")
    size.add_argument("--runtime", metavar="DIR",
                      help="serve this runtime folder (bin/java at its top) instead of the sample")
    parser.add_argument("--russian", action="store_true",
                        help="run the program in a Russian locale (Russian window texts)")
    parser.add_argument("--stalled-host", action="store_true",
                        help="in the failover run the primary host accepts the manifest request "
                             "and never answers (the program waits 10 s), instead of being down")
    parser.add_argument("--rate", type=float, default=None, metavar="MB/S",
                        help="what each host sends per connection, in MB/s; 0: no limit "
                             "(default: 12, with --big 48), so that the downloads can be watched")
    parser.add_argument("--xvfb", action="store_true",
                        help="use a virtual screen even when $DISPLAY is set")
    parser.add_argument("--out", metavar="DIR",
                        help="the run's folder, made here (default: out/run-<time>)")
    return parser.parse_args()


def slow_xattr(folder, real_dir):
    """An xattr that pauses first, so that "Updating permissions" stays on
    screen long enough to be photographed. It is first on the program's PATH."""
    os.makedirs(folder)
    path = os.path.join(folder, "xattr")
    with open(path, "w", encoding="utf-8") as stream:
        stream.write(f"#!/bin/sh\nsleep {XATTR_PAUSE_S}\nexec '{real_dir}/xattr' \"$@\"\n")
    os.chmod(path, 0o755)
    return folder


def megabytes(count):
    return f"{count / MB:.1f} MB"


class Demo:
    """Publishes the runtime into work first: the run's folder out is made
    only once that has worked (make_out)."""

    def __init__(self, args, config, out, work):
        self.args = args
        self.config = config
        self.out = out
        self.shots = os.path.join(out, "screenshots")
        self.logs = os.path.join(out, "logs")
        self.home = Home(os.path.join(out, "home"))
        names = sorted({split_host(config.primary)[0], split_host(config.fallback)[0]})
        os.makedirs(os.path.join(work, "pki"))
        pki = make_pki(os.path.join(work, "pki"), names)
        self.harness = Harness(config, pki, os.path.join(work, "runs"))
        self.path = slow_xattr(os.path.join(work, "slow-xattr"), config.xattr_dir) + ":" + \
            self.harness.default_path()
        self.served = os.path.join(work, "served")
        if args.runtime:
            self.runtime = None
            self.published = self.publish(os.path.abspath(args.runtime),
                                          ["--follow-links", "--allow-foreign-binaries"])
        else:
            self.runtime = demo_runtime(self.home.record_dir, 6 if args.big else 1)
            self.published = self.publish(self.write_sample(os.path.join(work, "release")), [])
        self.expected = self.listed_digests()
        rate = args.rate if args.rate is not None else (48 if args.big else 12)
        self.rate_bps = int(rate * MB)
        self.env = {"LC_ALL": "ru_RU.UTF-8" if args.russian else "C.UTF-8",
                    "QT_QPA_PLATFORM": "xcb", **sanitizer_options()}

    def make_out(self):
        os.makedirs(self.shots)
        os.makedirs(self.logs)

    def write_sample(self, release):
        """Writes the sample runtime to release."""
        for relative, content in self.runtime.files.items():
            path = os.path.join(release, relative)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as stream:
                stream.write(content)
        os.chmod(os.path.join(release, "bin", "java"), 0o755)
        return release

    def publish(self, release, flags):
        """Publishes release for the hosts as an operator would: the manifest
        and content-addressed objects."""
        command = [self.config.publish, "manifest", release, *flags,
                   "--base-url", f"https://{self.config.primary}/objects/",
                   "--objects", os.path.join(self.served, "objects"),
                   "-o", self.manifest_path()]
        os.makedirs(os.path.join(self.served, "launcher"))
        began = time.monotonic()
        tool = subprocess.run(command, capture_output=True, text=True)
        if tool.returncode != 0:
            raise RuntimeError("vellquarn-publish manifest failed:\n" + tool.stderr)
        return {"flags": flags, "seconds": time.monotonic() - began,
                "warnings": tool.stderr.splitlines()}

    def manifest_path(self):
        return os.path.join(self.served, MANIFEST_PATH.lstrip("/"))

    def listed_digests(self):
        """{relative path: MD5 hex digest} of every file the manifest lists."""
        with open(self.manifest_path(), encoding="utf-8") as stream:
            platform = json.load(stream)[PLATFORM]
        listed = {}

        def walk(folder, prefix):
            for name, value in folder.items():
                if name.startswith("/"):
                    walk(value, prefix + name[1:] + "/")
                else:
                    listed[prefix + name] = value[0]
        walk(platform, "")
        return listed

    def sizes(self):
        """(files, bytes) of the runtime as published."""
        objects = os.path.join(self.served, "objects")
        return len(self.expected), sum(os.path.getsize(os.path.join(objects, d[:2], d))
                                       for d in self.expected.values())

    def serving(self):
        """nginx with the project's configuration, as a content host."""
        return WebServerPlan(self.served, rate_bps=self.rate_bps)

    def check(self):
        """vellquarn-publish check against both hosts, as an operator runs it."""
        result = self.harness.run(self.home, self.serving(), self.serving(),
                                  program=self.config.publish, arguments=["check"],
                                  extra_env=sanitizer_options())
        self.keep_host_logs("4-check", result)
        return result

    def keep_host_logs(self, name, result):
        """The hosts' access log of a run, beside the program's logs."""
        for path in result.host_logs:
            if os.path.basename(path) == ACCESS_LOG:
                shutil.copyfile(path, os.path.join(self.logs, f"{name}.{ACCESS_LOG}"))

    def run(self, name, display, primary, fallback):
        """One run of the program; the sample runtime's record starts afresh."""
        shutil.rmtree(self.home.record_dir, ignore_errors=True)
        plan = {"driver_options": {"screenshots": {"folder": self.shots, "prefix": name + "-"}}}
        if self.runtime is None:
            plan["java_record"] = None  # a real bin/java writes no record
        result = self.harness.run(
            self.home, primary, fallback, path=self.path, extra_env={**self.env, **display.env},
            driver=WINDOW_DRIVER, extra_plan=plan, time_limit_s=300)
        self.keep_host_logs(name, result)
        for stream in ("stdout", "stderr"):
            with open(os.path.join(self.logs, f"{name}.{stream}.log"), "w",
                      encoding="utf-8") as log:
                log.writelines(f"{at:8.3f} {line}\n" for at, line in getattr(result, stream))
        with open(os.path.join(self.shots, name + "-shots.json"), encoding="utf-8") as stream:
            result.extra["shots"] = json.load(stream)
        os.remove(os.path.join(self.shots, name + "-shots.json"))
        result.extra["record"] = self.read_record() if self.runtime else None
        if result.exit_code != 0 or (self.runtime and result.extra["record"] is None):
            raise RuntimeError(f"the {name} run failed:\n" + result.describe())
        return result

    def java_version(self):
        """The installed runtime's own bin/java -version: (exit status, first line)."""
        java = subprocess.run([self.home.path("bin/java"), "-version"], capture_output=True,
                              stdin=subprocess.DEVNULL, text=True, timeout=120)
        lines = (java.stderr or java.stdout).splitlines()
        return java.returncode, lines[0] if lines else ""

    def read_record(self):
        """What the sample bin/java wrote about how it was started."""
        record = {}
        for name in ("args", "cwd", "bootstrapper", "home", "stdin"):
            try:
                with open(os.path.join(self.home.record_dir, name), encoding="utf-8") as stream:
                    record[name] = stream.read().strip()
            except FileNotFoundError:
                return None
        return record

    def downloads(self, result, host):
        paths = [path for path in result.requests(host) if path.startswith("/objects/")]
        return len(paths), sum(os.path.getsize(self.served + path) for path in paths)

    def runtime_intact(self):
        """(files on disk, whether they are exactly the manifest's)."""
        found = digests_below(self.home.runtime_dir)
        return len(found), found == self.expected


def sanitizer_options():
    """The sanitizers' options of a sanitizer build's run, passed on."""
    return {name: value for name, value in os.environ.items() if name.endswith("SAN_OPTIONS")}


def remove_if_no_files(folder):
    """Removes folder when nothing but empty folders is below it."""
    if os.path.isdir(folder) and not any(names for _, _, names in os.walk(folder)):
        shutil.rmtree(folder)


def stop_strays(folders):
    """After an interruption: kills what a run left behind (its program,
    driver or sample runtime), found by a working folder or an argument in
    folders. A run that ends normally leaves nothing."""
    me = os.getpid()
    for pid in filter(str.isdigit, os.listdir("/proc")):
        if int(pid) == me:
            continue
        try:
            cwd = os.readlink(f"/proc/{pid}/cwd")
            with open(f"/proc/{pid}/cmdline", "rb") as stream:
                args = stream.read().decode(errors="replace").split("\0")
        except OSError:
            continue
        if any(place == folder or place.startswith(folder + os.sep)
               for place in [cwd, *args] for folder in folders):
            try:
                os.kill(int(pid), signal.SIGKILL)
            except OSError:
                pass


class Account:
    def __init__(self, demo):
        self.demo = demo
        self.lines = []

    def say(self, text=""):
        self.lines.append(text)

    def item(self, label, text):
        self.say(f"   {label:<15} {text}")

    def run_summary(self, result):
        texts = result.texts()
        self.item("run time", f"{result.exit_time - result.started:.1f} s (the demo's xattr "
                              f"pauses {XATTR_PAUSE_S:g} s of it), exit status {result.exit_code}")
        self.item("window texts", " > ".join(texts))
        shots = result.extra["shots"]
        self.item("screenshots", ", ".join(s["file"] for s in shots) if shots else "none")

    def launch(self, result, full):
        record = result.extra["record"]
        if record is None:
            self.item("launched", "bin/java java.lang.launcher.LauncherMain (your runtime has "
                                  "no such class: it exits, after the bootstrapper)")
            return
        if not full:
            self.item("launched", f"bin/java {record['args']} (read byte {record['stdin']})")
            return
        outlived = "yes" if result.java and result.java["running_after_exit"] else "no"
        self.item("launched", f"bin/java {record['args']}")
        self.item("", f"working folder    {record['cwd']}")
        self.item("", f"VQN_BOOTSTRAPPER  {record['bootstrapper']}")
        self.item("", f"VQN_HOME          {record['home']}")
        self.item("", f"byte read         {record['stdin']}")
        self.item("", f"still running when the bootstrapper had exited: {outlived}")
        self.item("", f"(as the sample bin/java wrote it to {self.demo.home.record_dir}/)")

    def request_log(self, result):
        for request_id in result.request_ids():
            log = result.request_log(request_id)
            for line in log["stdout"][:1] + log["stderr"] + log["stdout"][1:]:
                self.item("request log" if request_id == 1 and line.startswith("START") else "",
                          f"[REQ {request_id}] {line}")


def main():
    args = parse_arguments()
    build = os.path.abspath(args.build_dir)
    config = Config.of_build(build)
    if args.runtime and not os.path.isfile(os.path.join(args.runtime, "bin", "java")):
        sys.exit(f"demo: {args.runtime} is not a runtime folder: it has no bin/java")
    if not os.access(config.program, os.X_OK):
        sys.exit(f"demo: {config.program} is missing: build first (cmake --build --preset default)")
    out = os.path.abspath(args.out or os.path.join(ROOT, "out",
                                                   time.strftime("run-%Y%m%d-%H%M%S")))
    if os.path.lexists(out):
        sys.exit(f"demo: {out} already exists: give a new folder")
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))  # clean up as after Ctrl-C
    began = time.monotonic()
    work = tempfile.mkdtemp(prefix="vqn-demo-")
    try:
        demo = Demo(args, config, out, work)
        demo.make_out()
        with Display(demo.logs, args.xvfb) as display:
            account = Account(demo)
            files, size = demo.sizes()
            print(f"demo: {files} files, {megabytes(size)}; window on {display.description}",
                  flush=True)

            print("demo: run 1 of 3, cold start", flush=True)
            cold = demo.run("1-cold", display, demo.serving(), demo.serving())
            cold_files = demo.runtime_intact()
            version = demo.java_version() if demo.runtime is None else None

            print("demo: run 2 of 3, warm start", flush=True)
            before = snapshot(demo.home.runtime_dir)
            warm = demo.run("2-warm", display, demo.serving(), demo.serving())
            warm_after = snapshot(demo.home.runtime_dir)

            print("demo: run 3 of 3, failover", flush=True)
            primary = (HostPlan().stall(MANIFEST_PATH) if args.stalled_host
                       else HostPlan(listening=False))
            failover = demo.run("3-failover", display, primary, demo.serving())
            display_description = display.description

        print("demo: vellquarn-publish check against both hosts", flush=True)
        check = demo.check()

        account.say("=" * 72)
        account.say("Vellquarn bootstrapper: the main job, three runs")
        account.say("=" * 72)
        account.item("program", f"{config.program} (as built)")
        account.item("content hosts", f"{config.primary} (primary), {config.fallback} (fallback):"
                                      " nginx with deploy/nginx/vellquarn-content-host.conf,"
                                      " local HTTPS, loopback only")
        rate = f"{demo.rate_bps / MB:g} MB/s per connection" if demo.rate_bps else "no rate limit"
        files, size = demo.sizes()
        account.item("your runtime" if args.runtime else "sample runtime",
                     (f"{os.path.abspath(args.runtime)}: " if args.runtime else "")
                     + f"{files} files, {megabytes(size)}, served at {rate}")
        source = os.path.abspath(args.runtime) if args.runtime else "<release>"
        flags = "".join(" " + flag for flag in demo.published["flags"])
        account.item("published", f"vellquarn-publish manifest {source}{flags} --base-url "
                                  f"https://{config.primary}/objects/ --objects <served>/objects"
                                  f" ({demo.published['seconds']:.1f} s)")
        for line in demo.published["warnings"]:
            account.item("", line)
        account.item("window", display_description)

        account.say()
        account.say("1. Cold start, empty install root")
        count, size = demo.downloads(cold, "primary")
        shown = cold.shown()
        span = shown[2][0] - shown[1][0] if len(shown) > 2 else cold.exit_time - shown[1][0]
        account.item("downloaded", f"{count} files, {megabytes(size)} in {span:.1f} s "
                                   f"({size / MB / span:.1f} MB/s), at most "
                                   f"{cold.most_in_flight['primary']} at a time")
        account.run_summary(cold)
        account.item("install root", demo.home.install_root)
        on_disk, intact = cold_files
        account.item("runtime", f"{demo.home.runtime_dir}: {on_disk} files, "
                                + ("every MD5 digest as in the manifest" if intact
                                   else "NOT as in the manifest"))
        account.launch(cold, full=True)
        if version is not None:
            account.item("bin/java -version", f"{version[1]} (exit status {version[0]}; "
                                              "the installed runtime, run on this machine)")

        account.say()
        account.say("2. Warm start, runtime intact")
        count, size = demo.downloads(warm, "primary")
        unchanged = mtimes(before) == mtimes(warm_after)
        account.item("downloaded", f"{count} files ({len(warm.requests('primary'))} request: "
                                   "the manifest)")
        account.item("runtime", f"{len(before)} entries, modification times "
                                + ("unchanged" if unchanged else "CHANGED"))
        account.run_summary(warm)
        account.launch(warm, full=False)

        account.say()
        account.say("3. Failover, primary host " +
                    ("stalled" if args.stalled_host else "down"))
        account.request_log(failover)
        count, size = demo.downloads(failover, "fallback")
        account.item("downloaded", f"{count} files from the fallback host")
        account.run_summary(failover)
        account.launch(failover, full=False)

        account.say()
        account.item("screenshots", demo.shots)
        account.item("logs", f"{demo.logs} (the program's output and the hosts' access "
                             "logs, per run)")
        account.say()
        account.say("4. vellquarn-publish check, both hosts (exit status "
                    f"{check.exit_code}: {'both would serve a client' if check.exit_code == 0 else 'NOT both'})")
        for _, line in check.stdout:
            account.item("", line)
        for _, line in check.stderr:
            account.item("", line)

        account.say()
        account.item("total time", f"{time.monotonic() - began:.0f} s")
        started = (version[0] == 0 if version is not None
                   else cold.java and warm.java and failover.java)
        ok = (intact and unchanged and warm.requests("primary") == [MANIFEST_PATH]
              and check.exit_code == 0 and started)
        text = "\n".join(account.lines) + "\n"
        with open(os.path.join(out, "account.txt"), "w", encoding="utf-8") as stream:
            stream.write(text)
        print(text, end="")
        return 0 if ok else 1
    finally:
        stop_strays([work, os.path.join(out, "home")])
        shutil.rmtree(work, ignore_errors=True)
        remove_if_no_files(out)


if __name__ == "__main__":
    try:
        sys.exit(main())
    except KeyboardInterrupt:
        sys.exit("demo: interrupted; every process it started has been stopped")
    except RuntimeError as error:
        sys.exit(f"demo: {error}")
