"""The benchmark's runs, inside a private user, mount and network namespace
(`unshare -rmn`, as the end-to-end tests run): the two content hosts of the
end-to-end tests on loopback, optionally behind delaying relays, and the
contenders timed one after the other. Uses the end-to-end harness modules."""

import os
import shutil
import subprocess
import sys
import threading
import time

from harness import namespace
from harness.fault_host import ContentHost
from harness.manifest import MANIFEST_PATH, file_path, manifest_text

HERE = os.path.dirname(os.path.abspath(__file__))

TIME_LIMIT_S = 900  # a run that hangs ends as a failure, not as a hung benchmark
RELAY_PORT_OFFSET = 8000  # behind a relay, a host listens on its port + this


class Result:
    def __init__(self, seconds, max_rss_kb, ok, detail=""):
        self.seconds = seconds
        self.max_rss_kb = max_rss_kb
        self.ok = ok
        self.detail = detail


def timed(command, log, **kwargs):
    """Runs command to its end: (seconds, peak RSS in KB, exit status).

    The peak comes from GNU time, a small process in between: a child forked
    straight from this process (which holds the hosts' files) would report
    this process's own size, as Linux keeps the larger peak across exec."""
    rss_file = log + ".rss"
    with open(log, "ab") as out:
        began = time.monotonic()
        process = subprocess.Popen(["/usr/bin/time", "-f", "%M", "-o", rss_file] + command,
                                   stdin=subprocess.DEVNULL, stdout=out, stderr=out, **kwargs)
        watchdog = threading.Timer(TIME_LIMIT_S, process.kill)
        watchdog.start()
        process.wait()
        watchdog.cancel()
        seconds = time.monotonic() - began
    with open(rss_file, encoding="ascii") as stream:
        rss = int(stream.read().split()[-1]) if process.returncode == 0 else 0
    return seconds, rss, process.returncode


class Session:
    """Which threads: the benchmark's main thread only."""

    def __init__(self, plan):
        self.plan = plan
        namespace.isolate(plan)
        self.hosts = []
        self.relays = []
        self.rtt_ms = None
        self.log = os.path.join(plan["work"], "runs.log")

    # --- hosts ---------------------------------------------------------------

    def serve(self, routes, rtt_ms):
        """Both hosts answer routes; with rtt_ms > 0 through delaying relays."""
        if rtt_ms != self.rtt_ms:
            self.stop()
            for host in self.plan["hosts"]:
                port = host["port"] + (RELAY_PORT_OFFSET if rtt_ms else 0)
                content = ContentHost(host["name"], host["address"], port, host["cert"],
                                      host["key"], self.plan["token"], routes, time.monotonic,
                                      nodelay=True)
                content.start()
                self.hosts.append(content)
                if rtt_ms:
                    relay = subprocess.Popen(
                        [sys.executable, "-B", os.path.join(HERE, "relay.py"),
                         f"{host['address']}:{host['port']}", f"{host['address']}:{port}",
                         str(rtt_ms / 2000)], stdout=subprocess.PIPE)
                    if relay.stdout.readline().strip() != b"ready":
                        raise RuntimeError("the delaying relay did not start")
                    self.relays.append(relay)
            self.rtt_ms = rtt_ms
        for content in self.hosts:
            content.routes = routes
            content.events.clear()

    def stop(self):
        for relay in self.relays:
            relay.kill()
            relay.wait()
        for content in self.hosts:
            content.stop()
        self.hosts, self.relays, self.rtt_ms = [], [], None

    # --- contenders -----------------------------------------------------------

    def bootstrapper(self, home):
        env = {
            "HOME": home,
            "PATH": self.plan["xattr_dir"] + ":/usr/bin:/bin",
            "QT_QPA_PLATFORM": "offscreen",
            "LC_ALL": "C",
            "XDG_RUNTIME_DIR": self.plan["xdg"],
        }
        os.makedirs(home, exist_ok=True)
        seconds, rss, status = timed([self.plan["program"]], self.log, env=env, cwd=home)
        return Result(seconds, rss, status == 0, f"exit {status}")

    def curl_md5sum(self, runtime_dir, curl_config, md5_list):
        """Every file with curl (4 at a time, connections reused), then md5sum -c."""
        os.makedirs(runtime_dir, exist_ok=True)
        seconds, rss, status = timed(
            ["curl", "--parallel", "--parallel-max", "4", "--create-dirs", "--fail", "--silent",
             "--show-error", "--cacert", self.plan["ca_file"], "--config", curl_config],
            self.log, cwd=runtime_dir)
        if status != 0:
            return Result(seconds, rss, False, f"curl exit {status}")
        check = self.md5sum(runtime_dir, md5_list)
        return Result(seconds + check.seconds, max(rss, check.max_rss_kb), check.ok,
                      check.detail)

    def md5sum(self, runtime_dir, md5_list):
        seconds, rss, status = timed(["md5sum", "-c", "--quiet", md5_list], self.log,
                                     cwd=runtime_dir)
        return Result(seconds, rss, status == 0, f"md5sum exit {status}")


def manifest_and_lists(entries, host, folder, token):
    """Writes the manifest, curl's config and md5sum's list for entries into
    folder; returns the manifest's path."""
    manifest = os.path.join(folder, "manifest.json")
    with open(manifest, "wb") as stream:
        stream.write(manifest_text(entries, host))
    with open(os.path.join(folder, "curl.cfg"), "w", encoding="utf-8") as stream:
        stream.write(f'header = "User-Agent: {token}"\n')
        for relative, _, _ in entries:
            stream.write(f'url = "https://{host}{file_path(relative)}"\noutput = "{relative}"\n')
    with open(os.path.join(folder, "md5.list"), "w", encoding="utf-8") as stream:
        stream.writelines(f"{digest}  {relative}\n" for relative, _, digest in entries)
    return manifest


def routes_for(entries, source, manifest):
    routes = {MANIFEST_PATH: {"action": "serve", "file": manifest}}
    for relative, _, _ in entries:
        routes[file_path(relative)] = {"action": "serve", "file": os.path.join(source, relative)}
    return routes


def reset_dir(path):
    shutil.rmtree(path, ignore_errors=True)
