"""Many clients at once: N bootstrappers start together, each with its own
home, against one nginx with the project's content host configuration, in
one private namespace on loopback. All must finish with intact, started
runtimes. The figures: the wall time, what the origin served (requests,
bytes, connections), the most connections open at once, and nginx's own
limits against N times the pool size.

Outside the namespace run() lays out the runtime and the homes and checks
the result; inside (--inside) the clients run and nginx serves them.
"""

import json
import os
import random
import re
import statistics
import subprocess
import sys
import threading
import time

import plans
from harness import namespace
from harness.hosts import addresses, split_host, write_hosts_file
from harness.manifest import MANIFEST_PATH, Runtime
from harness.nginx import TEMPLATE, Nginx
from harness.program import PACKAGE_PARENT, Home
from harness.run import ServedHost
from harness.tree import files_below

HERE = os.path.dirname(os.path.abspath(__file__))
CROWD_SEED = 50
CROWD_FILES = 120
TIME_LIMIT_S = 600
SAMPLE_S = 0.01
# What nginx uses when its configuration does not say (nginx 1.22).
NGINX_DEFAULTS = {"worker_connections": 512, "keepalive_requests": 1000, "keepalive_timeout": 75}
DEBIAN_CONF = "/etc/nginx/nginx.conf"
# The program's pool: min(4, processors); a Mac has at least four. Each
# client also keeps the manifest's connection open while its pool downloads.
MOST_POOL = 4
OWN_CONNECTIONS = 1

# The started runtime: writes down the byte it was handed, in the install
# root the program names (one runtime for every home).
JAVA = b"""#!/bin/sh
/usr/bin/od -An -v -tx1 > "$VQN_HOME/java-record.stdin.partial"
/bin/mv "$VQN_HOME/java-record.stdin.partial" "$VQN_HOME/java-record.stdin"
"""


def crowd_runtime():
    """A runtime of realistic shape, names from the tricky set, about 10 MB."""
    rng = random.Random(CROWD_SEED)
    files = {plans.JAVA: JAVA}
    while len(files) < CROWD_FILES:
        folder = "/".join(rng.sample(plans.FOLDER_NAMES[:12], rng.randint(0, 3)))
        name = (folder + "/" if folder else "") + rng.choice(plans.FILE_NAMES)
        if name not in files and not any(other.startswith(name + "/") for other in files) \
                and not any(name.startswith(other + "/") for other in files):
            size = rng.choice([0, rng.randint(1, 8 << 10), rng.randint(8 << 10, 200 << 10)])
            files[name] = rng.randbytes(size)
    files["lib/modules"] = rng.randbytes(6 << 20)
    return Runtime(files)


def lay_out(work, runtime, config, clients):
    """The served folder (manifest and files) and one home per client."""
    served = os.path.join(work, "served")
    manifest = os.path.join(served, MANIFEST_PATH.lstrip("/"))
    os.makedirs(os.path.dirname(manifest))
    with open(manifest, "wb") as stream:
        stream.write(runtime.manifest(config.primary))
    for name, data in runtime.files.items():
        path = os.path.join(served, "files", name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as stream:
            stream.write(data)
    homes = [Home(os.path.join(work, "homes", f"client {number:03d}")) for number in range(clients)]
    for home in homes:
        os.makedirs(home.home)
    return served, homes


def run(config, pki, work, clients):
    """The many-clients run: its figures, with "ok" and what was wrong."""
    work = os.path.join(work, "crowd")
    os.makedirs(work)
    runtime = crowd_runtime()
    served, homes = lay_out(work, runtime, config, clients)
    host, port = split_host(config.primary)
    xdg = os.path.join(work, "xdg")
    os.mkdir(xdg, 0o700)
    plan = {
        "program": config.program, "token": config.token, "cwd": work,
        "hosts_file": write_hosts_file(os.path.join(work, "hosts"), config),
        "cert_dir": pki.trusted_store, "outer_mount_namespace": os.readlink("/proc/self/ns/mnt"),
        "server": {"name": "primary", "host": host, "address": addresses(config)[host],
                   "port": port, "cert": pki.trusted_cert, "key": pki.trusted_key,
                   "root": served},
        "env": {"PATH": config.xattr_dir + ":/usr/bin:/bin", "QT_QPA_PLATFORM": "offscreen",
                "LC_ALL": "C", "XDG_RUNTIME_DIR": xdg},
        "homes": [home.home for home in homes],
    }
    plan_file, result_file = os.path.join(work, "plan.json"), os.path.join(work, "result.json")
    with open(plan_file, "w", encoding="utf-8") as stream:
        json.dump(plan, stream)
    python_path = os.pathsep.join(filter(None, [PACKAGE_PARENT, os.environ.get("PYTHONPATH")]))
    subprocess.run(["unshare", "-rmn", sys.executable, "-B", os.path.join(HERE, "crowd.py"),
                    "--inside", plan_file, result_file], check=True, timeout=TIME_LIMIT_S + 120,
                   env={**os.environ, "PYTHONPATH": python_path})
    with open(result_file, encoding="utf-8") as stream:
        raw = json.load(stream)
    return figures(raw, runtime, homes, work)


def figures(raw, runtime, homes, work):
    wrong = []
    for number, (home, status) in enumerate(zip(homes, raw["exit_codes"])):
        if status != 0:
            wrong.append(f"client {number}: status {status}")
        elif files_below(home.runtime_dir) != runtime.files:
            wrong.append(f"client {number}: runtime not intact")
        elif not os.path.exists(os.path.join(home.install_root, "java-record.stdin")):
            wrong.append(f"client {number}: runtime not started")
    requests = [e for e in raw["events"] if e["kind"] == "request"]
    file_requests = [e for e in requests if e["path"] != MANIFEST_PATH]
    clients = len(homes)
    expected_requests = clients * (len(runtime.files) + 1)
    if len(requests) != expected_requests or any(e["status"] != 200 for e in requests):
        wrong.append(f"{len(requests)} requests (expected {expected_requests}), statuses "
                     f"{sorted({e['status'] for e in requests})}")
    pool = min(MOST_POOL, len(os.sched_getaffinity(0)))
    limits = nginx_limits(raw["nginx_conf"])
    debian_limits = None
    if os.path.exists(DEBIAN_CONF):
        with open(DEBIAN_CONF, encoding="utf-8") as stream:
            debian_limits = nginx_limits(stream.read())
    times = raw["client_seconds"]
    result = {
        "ok": not wrong, "wrong": wrong[:10], "clients": clients,
        "files": len(runtime.files), "runtime_bytes": sum(map(len, runtime.files.values())),
        "wall_s": round(raw["wall_s"], 2),
        "client_s": {"min": round(min(times), 2), "median": round(statistics.median(times), 2),
                     "max": round(max(times), 2)},
        "requests": len(requests), "file_requests": len(file_requests),
        "bytes_sent": sum(e.get("bytes_sent", 0) for e in requests),
        "body_bytes_needed": clients * sum(map(len, runtime.files.values())),
        "connections": len({e["connection"] for e in requests if "connection" in e}),
        "peak_connections": raw["peak_connections"],
        "pool": pool, "workers": raw["workers"], "limits": limits,
        "debian_limits": debian_limits,
        "needed_here": clients * (pool + OWN_CONNECTIONS),
        "needed_on_macs": clients * (MOST_POOL + OWN_CONNECTIONS),
    }
    # Nothing spreads connections evenly over the workers: one worker may
    # have to hold them all.
    result["limits_ok"] = result["needed_on_macs"] <= limits["worker_connections"]
    result["requests_per_connection"] = -(-(len(runtime.files) + 1) // pool)
    result["work"] = work
    return result


def nginx_limits(conf_text):
    """worker_connections, keepalive_requests and keepalive_timeout as the
    configuration nginx ran with sets them (its defaults where it does not),
    and as the shipped template sets them."""
    with open(TEMPLATE, encoding="utf-8") as stream:
        text = conf_text + "\n" + stream.read()
    limits = dict(NGINX_DEFAULTS)
    for name in limits:
        found = re.findall(rf"^\s*{name}\s+(\d+)", text, re.MULTILINE)
        if found:
            limits[name] = int(found[-1])
    return limits


def summary(result):
    verdict = "all intact" if result["ok"] else "FAILED: " + "; ".join(result["wrong"])
    return (f"crowd: {result['clients']} clients at once, {verdict}; wall "
            f"{result['wall_s']} s, {result['requests']} requests, "
            f"{result['bytes_sent'] / 1e6:.1f} MB, {result['connections']} connections, "
            f"at most {result['peak_connections']} open at once (worker_connections "
            f"{result['limits']['worker_connections']}, {result['clients']} × "
            f"({MOST_POOL} + {OWN_CONNECTIONS}) = {result['needed_on_macs']})")


# --- Inside the namespace -------------------------------------------------------------

def established(port):
    """Server-side TCP connections on port in this namespace, open now."""
    count = 0
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        try:
            with open(table, encoding="ascii") as stream:
                rows = stream.readlines()[1:]
        except FileNotFoundError:
            continue
        for row in rows:
            fields = row.split()
            if fields[3] == "01" and int(fields[1].rsplit(":", 1)[1], 16) == port:
                count += 1
    return count


def inside(plan_path, result_path):
    with open(plan_path, encoding="utf-8") as stream:
        plan = json.load(stream)
    namespace.isolate(plan["hosts_file"], plan["cert_dir"], plan["outer_mount_namespace"])
    start = time.monotonic()

    def clock():
        return time.monotonic() - start

    nginx = Nginx(os.path.join(plan["cwd"], "nginx"), [ServedHost(**plan["server"])],
                  plan["token"], clock)
    nginx.start()
    peak = {"connections": 0}
    stop = threading.Event()

    def sample():
        while not stop.wait(SAMPLE_S):
            peak["connections"] = max(peak["connections"], established(plan["server"]["port"]))

    sampler = threading.Thread(target=sample)
    sampler.start()
    ended = {}
    try:
        began = clock()
        processes = []
        for number, home in enumerate(plan["homes"]):
            with open(os.path.join(plan["cwd"], f"client-{number:03d}.log"), "wb") as log:
                processes.append(subprocess.Popen(
                    [plan["program"]], env={**plan["env"], "HOME": home}, cwd=home,
                    stdin=subprocess.DEVNULL, stdout=log, stderr=log))

        def await_end(number, process):
            try:
                process.wait(timeout=TIME_LIMIT_S)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
            ended[number] = clock() - began

        waiters = [threading.Thread(target=await_end, args=item) for item in enumerate(processes)]
        for waiter in waiters:
            waiter.start()
        serving = workers()  # all started by now: the clients are being served
        for waiter in waiters:
            waiter.join()
        wall = clock() - began
    finally:
        stop.set()
        sampler.join()
        nginx.stop()
    with open(os.path.join(nginx.work, "nginx.conf"), encoding="utf-8") as stream:
        conf = stream.read()
    with open(result_path, "w", encoding="utf-8") as stream:
        json.dump({"exit_codes": [process.returncode for process in processes],
                   "client_seconds": [ended[number] for number in range(len(processes))],
                   "wall_s": wall, "peak_connections": peak["connections"],
                   "workers": serving, "nginx_conf": conf,
                   "events": nginx.events({plan["server"]["host"]: "primary"})}, stream)


def workers():
    """nginx's worker processes running in this namespace."""
    count = 0
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as stream:
                count += stream.read().startswith(b"nginx: worker process")
        except OSError:
            pass
    return count


if __name__ == "__main__":
    if len(sys.argv) == 4 and sys.argv[1] == "--inside":
        inside(sys.argv[2], sys.argv[3])
    else:
        sys.exit("crowd.py is run by soak.py (scripts/soak.sh)")
