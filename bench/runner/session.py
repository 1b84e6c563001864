"""The benchmark's runs, inside a private user, mount and network namespace
(`unshare -rmn`, as the end-to-end tests run): the two content hosts on
loopback, nginx with the project's content host configuration (the
harness's nginx module), optionally behind delaying relays, and the
contenders timed one after the other."""

import os
import subprocess
import sys
import threading
import time

from harness import namespace
from harness.manifest import MANIFEST_PATH, file_path, manifest_text
from harness.nginx import Nginx
from harness.run import ServedHost

HERE = os.path.dirname(os.path.abspath(__file__))

TIME_LIMIT_S = 900  # a run that hangs ends as a failure, not as a hung benchmark
RELAY_PORT_OFFSET = 8000  # behind a relay, a host listens on its port + this


class Result:
    def __init__(self, seconds, max_rss_kb, ok, detail="", cpu_seconds=0.0):
        self.seconds = seconds
        self.max_rss_kb = max_rss_kb
        self.ok = ok
        self.detail = detail
        self.cpu_seconds = cpu_seconds  # user + system, the command and its children

    def then(self, other):
        """This result followed by other's (curl, then md5sum)."""
        return Result(self.seconds + other.seconds, max(self.max_rss_kb, other.max_rss_kb),
                      self.ok and other.ok, other.detail if self.ok else self.detail,
                      self.cpu_seconds + other.cpu_seconds)


def timed(command, log, what, **kwargs):
    """Runs command to its end: its Result (ok: exit status 0).

    The peak memory and CPU times come from GNU time, a small process in
    between: a child forked straight from this process (which holds the
    hosts' files) would report this process's own size, as Linux keeps the
    larger peak across exec."""
    usage_file = log + ".usage"
    with open(log, "ab") as out:
        began = time.monotonic()
        process = subprocess.Popen(
            ["/usr/bin/time", "-f", "%M %U %S", "-o", usage_file] + command,
            stdin=subprocess.DEVNULL, stdout=out, stderr=out, **kwargs)
        watchdog = threading.Timer(TIME_LIMIT_S, process.kill)
        watchdog.start()
        process.wait()
        watchdog.cancel()
        seconds = time.monotonic() - began
    rss, cpu = 0, 0.0
    with open(usage_file, encoding="ascii") as stream:
        fields = stream.read().split()[-3:]
    if process.returncode == 0 and len(fields) == 3:
        rss, cpu = int(fields[0]), float(fields[1]) + float(fields[2])
    return Result(seconds, rss, process.returncode == 0, f"{what} exit {process.returncode}", cpu)


class Session:
    """Which threads: the benchmark's main thread only."""

    def __init__(self, plan):
        self.plan = plan
        namespace.isolate(plan["hosts_file"], plan["cert_dir"], plan["outer_mount_namespace"])
        self.nginx = None
        self.relays = []
        self.log = os.path.join(plan["work"], "runs.log")

    # --- hosts ---------------------------------------------------------------

    def serve(self, root, rtt_ms):
        """Both hosts serve the folder root (nginx); with rtt_ms > 0 through
        delaying relays, nginx listening behind them."""
        self.stop()
        offset = RELAY_PORT_OFFSET if rtt_ms else 0
        servers = [ServedHost(**{**host, "port": host["port"] + offset}, root=root)
                   for host in self.plan["hosts"]]
        self.nginx = Nginx(os.path.join(self.plan["work"], "nginx"), servers, self.plan["token"])
        self.nginx.start()
        for host in self.plan["hosts"] if rtt_ms else []:
            relay = subprocess.Popen(
                [sys.executable, "-B", os.path.join(HERE, "relay.py"),
                 f"{host['address']}:{host['port']}", f"{host['address']}:{host['port'] + offset}",
                 str(rtt_ms / 2000)], stdout=subprocess.PIPE)
            if relay.stdout.readline().strip() != b"ready":
                raise RuntimeError("the delaying relay did not start")
            self.relays.append(relay)

    def stop(self):
        for relay in self.relays:
            relay.kill()
            relay.wait()
        if self.nginx:
            self.nginx.stop()
        self.nginx, self.relays = None, []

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
        return timed([self.plan["program"]], self.log, "bootstrapper", env=env, cwd=home)

    def floor(self, runtime_dir, lists):
        """Every file as the bootstrapper fetches one, and nothing else."""
        os.makedirs(runtime_dir, exist_ok=True)
        return timed([self.plan["floor"], os.path.join(lists, "floor.list"), runtime_dir],
                     self.log, "floor")

    def curl_md5sum(self, runtime_dir, lists, parallel):
        """Every file with curl (parallel at a time, connections reused), then md5sum -c."""
        os.makedirs(runtime_dir, exist_ok=True)
        fetch = timed(
            ["curl", "--parallel", "--parallel-max", str(parallel), "--create-dirs", "--fail",
             "--silent", "--show-error", "--cacert", self.plan["ca_file"],
             "--config", os.path.join(lists, "curl.cfg")], self.log, "curl", cwd=runtime_dir)
        if not fetch.ok:
            return fetch
        return fetch.then(self.md5sum(runtime_dir, lists))

    def aria2c(self, runtime_dir, lists, parallel):
        """Every file with aria2c, parallel at a time, each checked against
        its MD5 by aria2c itself."""
        os.makedirs(runtime_dir, exist_ok=True)
        return timed(
            # Its own resolver would ignore the hosts file.
            ["aria2c", "--quiet", "--async-dns=false", "--input-file", os.path.join(lists, "aria2.txt"),
             "--max-concurrent-downloads", str(parallel), "--split", "1",
             "--max-connection-per-server", "1", "--check-integrity", "--allow-overwrite",
             "--auto-file-renaming=false", "--file-allocation=none", "--remote-time=false",
             "--ca-certificate", self.plan["ca_file"], "--user-agent", self.plan["token"],
             "--dir", runtime_dir], self.log, "aria2c", cwd=runtime_dir)

    def md5sum(self, runtime_dir, lists):
        return timed(["md5sum", "-c", "--quiet", os.path.join(lists, "md5.list")], self.log,
                     "md5sum", cwd=runtime_dir)

    def publish(self, tree, out):
        """vellquarn-publish writing the manifest of tree."""
        return timed([self.plan["publish"], "manifest", tree, "--base-url",
                      f"https://{self.plan['primary']}/files/", "-o", out], self.log, "publish")

    def hash_by_hand(self, tree):
        """What an operator would do by hand: every file's MD5 on every core."""
        script = (f"find . -type f -print0 | xargs -0 -P {os.cpu_count() or 1} -n 16 md5sum "
                  "> /dev/null")
        return timed(["sh", "-c", script], self.log, "md5sum", cwd=tree)


def serve_folder(entries, source, host, folder, token):
    """Lays out what the hosts serve for the tree at source (the manifest and
    the files under /files/) and what the contenders by hand need (curl's
    config, aria2c's input, md5sum's list) and the floor's list, all in
    folder; returns the served root."""
    root = os.path.join(folder, "served")
    os.makedirs(os.path.join(root, "launcher"), exist_ok=True)
    with open(os.path.join(root, MANIFEST_PATH.lstrip("/")), "wb") as stream:
        stream.write(manifest_text(entries, host))
    if not os.path.lexists(os.path.join(root, "files")):
        os.symlink(source, os.path.join(root, "files"))
    with open(os.path.join(folder, "curl.cfg"), "w", encoding="utf-8") as stream:
        stream.write(f'header = "User-Agent: {token}"\n')
        for relative, _, _ in entries:
            stream.write(f'url = "https://{host}{file_path(relative)}"\noutput = "{relative}"\n')
    with open(os.path.join(folder, "aria2.txt"), "w", encoding="utf-8") as stream:
        for relative, _, digest in entries:
            stream.write(f"https://{host}{file_path(relative)}\n  out={relative}\n"
                         f"  checksum=md5={digest}\n")
    with open(os.path.join(folder, "md5.list"), "w", encoding="utf-8") as stream:
        stream.writelines(f"{digest}  {relative}\n" for relative, _, digest in entries)
    # In the bootstrapper's order: its table compares paths folder by folder.
    with open(os.path.join(folder, "floor.list"), "w", encoding="utf-8") as stream:
        stream.writelines(f"{digest}\t{relative}\thttps://{host}{file_path(relative)}\n"
                          for relative, _, digest in sorted(entries,
                                                            key=lambda e: e[0].split("/")))
    return root
