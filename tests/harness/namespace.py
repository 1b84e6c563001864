"""One run of the bootstrapper with its content hosts, in a private namespace.

The harness starts it as `unshare -rmn python3 -m harness.namespace PLAN RESULT`
(private user, mount and network namespace). Inside, it brings loopback up,
bind-mounts the test's hosts file over /etc/hosts and its certificate folder
over /etc/ssl/certs, starts the content hosts, runs the program and records
what it wrote (with arrival times), how it ended, what the hosts saw and what
the started runtime recorded. PLAN and RESULT are JSON files of a RunPlan and
a RunResult (run.py).
"""

import contextlib
import json
import os
import shutil
import stat
import subprocess
import sys
import threading
import time

from harness import display
from harness.fault_host import FaultHost
from harness.nginx import Nginx, most_in_flight
from harness.run import RunPlan, RunResult

RECORD_WAIT_S = 15


def main(plan_path, result_path, watch=None):
    """watch(lines, process), if given, runs on a thread of its own while the
    program runs; lines holds what it has written so far, as the result will."""
    plan = RunPlan.load(plan_path)
    isolate(plan.hosts_file, plan.cert_dir, plan.outer_mount_namespace)
    apply_disk_faults(plan)

    start = time.monotonic()

    def clock():
        return time.monotonic() - start

    with content_hosts(plan, clock, os.path.join(plan.cwd, "nginx")) as (hosts, nginx):
        result = run_program(plan, clock, watch)
        result.java = (await_runtime(plan.java_record, clock)
                       if result.exit_code == 0 and plan.java_record else None)
        write_back_small_disks(plan)
    events = [e for h in hosts for e in h.events]
    result.most_in_flight = {host.name: host.most_in_flight for host in hosts}
    if nginx:
        served = nginx.events({h.host: h.name for h in plan.hosts if h.nginx})
        events += served
        result.most_in_flight.update(most_in_flight(served))
        result.host_logs = nginx.log_files()
    result.events = sorted(events, key=lambda e: e["time"])
    result.save(result_path)


@contextlib.contextmanager
def content_hosts(plan, clock, nginx_work, logs=None):
    """The plan's hosts, up while the block runs: ([FaultHost], Nginx or
    None). nginx_work: nginx's folder; logs: its log folder (default: in
    nginx_work)."""
    hosts = [
        FaultHost(h.name, h.address, h.port, h.cert, h.key, plan.token, h.routes, clock,
                  handshake_delay_s=h.handshake_delay_s)
        for h in plan.hosts if not h.nginx
    ]
    web = [h for h in plan.hosts if h.nginx]
    nginx = Nginx(nginx_work, web, plan.token, clock, logs) if web else None
    for host in hosts:
        host.start()
    try:
        if nginx:
            nginx.start()
        yield hosts, nginx
    finally:
        if nginx:
            nginx.stop()
        for host in hosts:
            host.stop()


def isolate(hosts_file, cert_dir, outer_mount_namespace):
    """Brings loopback up and mounts hosts_file over /etc/hosts and cert_dir
    over /etc/ssl/certs; outer_mount_namespace is the caller's, outside."""
    # Mounting over /etc outside a private mount namespace would change the
    # machine itself: refuse unless the namespace is a new one.
    if os.readlink("/proc/self/ns/mnt") == outer_mount_namespace:
        sys.exit("harness.namespace: not inside a private mount namespace")
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    subprocess.run(["mount", "--bind", hosts_file, "/etc/hosts"], check=True)
    subprocess.run(["mount", "--bind", cert_dir, "/etc/ssl/certs"], check=True)


def apply_disk_faults(plan):
    """The plan's tmpfs, small_disk and read_only faults (see RunPlan); a
    small disk's content is written back once the program has ended."""
    for folder, size in plan.tmpfs:
        subprocess.run(["mount", "-t", "tmpfs", "-o", "size=" + size, "tmpfs", folder], check=True)
    for number, (folder, size) in enumerate(plan.small_disk):
        # The folder's own disk stays reachable under the run's folder.
        below = os.path.join(plan.cwd, f"below-small-disk-{number}")
        os.mkdir(below)
        subprocess.run(["mount", "--bind", folder, below], check=True)
        subprocess.run(["mount", "-t", "tmpfs", "-o", "size=" + size, "tmpfs", folder], check=True)
        copy_tree(below, folder)
    for folder in plan.read_only:
        subprocess.run(["mount", "--bind", folder, folder], check=True)
        subprocess.run(["mount", "-o", "remount,bind,ro", folder, folder], check=True)


def write_back_small_disks(plan):
    """What the run left on each small disk replaces the folder's content,
    as if the disk had filled and then been given room."""
    for number, (folder, _) in enumerate(plan.small_disk):
        below = os.path.join(plan.cwd, f"below-small-disk-{number}")
        for name in os.listdir(below):
            remove_entry(os.path.join(below, name))
        copy_tree(folder, below)


def remove_entry(path):
    """Removes path and what is below it, never following a link."""
    if stat.S_ISDIR(os.lstat(path).st_mode):
        os.chmod(path, 0o700)
        for name in os.listdir(path):
            remove_entry(os.path.join(path, name))
        os.rmdir(path)
    else:
        os.unlink(path)


def copy_tree(source, target):
    """Copies what is below source into the folder target: folders, files,
    links (as links) and pipes, with their modes and times. A hard link
    becomes a file of its own."""
    for entry in os.scandir(source):
        to = os.path.join(target, entry.name)
        info = entry.stat(follow_symlinks=False)
        if stat.S_ISDIR(info.st_mode):
            os.mkdir(to, 0o700)
            copy_tree(entry.path, to)
        elif stat.S_ISLNK(info.st_mode):
            os.symlink(os.readlink(entry.path), to)
            continue
        elif stat.S_ISREG(info.st_mode):
            shutil.copyfile(entry.path, to, follow_symlinks=False)
        elif stat.S_ISFIFO(info.st_mode):
            os.mkfifo(to)
        else:
            continue
        os.chmod(to, stat.S_IMODE(info.st_mode))
        os.utime(to, ns=(info.st_atime_ns, info.st_mtime_ns))


# A descriptor the program inherits without close-on-exec (RunPlan.pass_file).
PASSED_FD = 9


def run_twin(plan, result_path):
    """Starts a second copy of the program at once, on the same home, and
    writes its exit status and output to result_path (RunPlan.twin)."""
    twin = subprocess.Popen(
        [plan.program], env=plan.env, cwd=plan.cwd, stdin=subprocess.DEVNULL,
        stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    try:
        output, _ = twin.communicate(timeout=plan.time_limit_s)
    except subprocess.TimeoutExpired:
        twin.kill()
        output, _ = twin.communicate()
    with open(result_path, "w", encoding="utf-8") as stream:
        json.dump({"exit_code": twin.returncode,
                   "output": output.decode("utf-8", "replace").splitlines()}, stream)


def kill_when_written(process, path, size):
    """SIGKILLs the program once the file at path holds at least size bytes."""
    while process.poll() is None:
        try:
            if os.stat(path).st_size >= size:
                process.kill()
                return
        except FileNotFoundError:
            pass
        time.sleep(0.01)


def close_when_shown(process, env, clock, closed):
    """Closes the program's window, as its user would, once it has been on
    screen for a moment (RunPlan.close_window)."""
    while process.poll() is None:
        window = display.find_window(env)
        if window is not None:
            time.sleep(0.5)
            # A window that went away meanwhile (one the toolkit replaced):
            # look again.
            if display.close_window(env, window):
                closed.append(clock())
                return
        time.sleep(0.05)


def kill_after(process, seconds, clock, killed):
    """SIGKILLs the program after seconds, unless it has ended by then."""
    try:
        process.wait(timeout=seconds)
    except subprocess.TimeoutExpired:
        process.kill()
        killed.append(clock())


def run_program(plan, clock, watch=None):
    """Runs the program as the plan says, to its end or its time limit: a
    RunResult of how it ended and what it wrote, its hosts' part empty."""
    started = clock()
    pass_fds = ()
    if plan.pass_file:
        os.dup2(os.open(plan.pass_file, os.O_RDONLY), PASSED_FD)
        pass_fds = (PASSED_FD,)
    process = subprocess.Popen(
        plan.command_prefix + [plan.program] + plan.arguments,
        env=plan.env, cwd=plan.cwd,
        stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
        pass_fds=pass_fds)
    lines = {"stdout": [], "stderr": []}
    readers = [
        threading.Thread(target=read_lines, args=(process.stdout, lines["stdout"], clock)),
        threading.Thread(target=read_lines, args=(process.stderr, lines["stderr"], clock)),
    ]
    if watch:
        readers.append(threading.Thread(target=watch, args=(lines, process)))
    if plan.kill_when:
        readers.append(threading.Thread(target=kill_when_written,
                                        args=(process, *plan.kill_when)))
    killed = []
    if plan.kill_after_s is not None:
        readers.append(threading.Thread(target=kill_after,
                                        args=(process, plan.kill_after_s, clock, killed)))
    closed = []
    if plan.close_window:
        x_env = {name: plan.env[name] for name in ("DISPLAY", "XAUTHORITY") if name in plan.env}
        readers.append(threading.Thread(target=close_when_shown,
                                        args=(process, x_env, clock, closed)))
    twin = threading.Thread(target=run_twin, args=(plan, plan.twin)) if plan.twin else None
    if twin:
        twin.start()
    for reader in readers:
        reader.start()
    hung = False
    try:
        process.wait(timeout=plan.time_limit_s)
    except subprocess.TimeoutExpired:
        hung = True
        process.kill()
        process.wait()
    exit_time = clock()
    for reader in readers:
        reader.join(timeout=10)
    if twin:
        twin.join()
    return RunResult(
        exit_code=process.returncode,
        exit_time=exit_time,
        hung=hung,
        stdout=lines["stdout"],
        stderr=lines["stderr"],
        events=[],
        started=started,
        closed=closed[0] if closed else None,
        killed=killed[0] if killed else None,
    )


def read_lines(stream, lines, clock):
    for raw in iter(stream.readline, b""):
        lines.append([clock(), raw.rstrip(b"\n").decode("utf-8", "replace")])


def await_runtime(record_dir, clock):
    """What the sample runtime recorded, and whether it outlived the program."""
    deadline = time.monotonic() + RECORD_WAIT_S
    while not os.path.isdir(record_dir):
        if time.monotonic() > deadline:
            return None
        time.sleep(0.02)
    record = {"seen": clock()}
    for name in ("args", "cwd", "bootstrapper", "home", "stdin", "pid"):
        with open(os.path.join(record_dir, name), encoding="utf-8", errors="replace") as stream:
            record[name] = stream.read()
    finished = os.path.join(record_dir, "finished")
    record["running_after_exit"] = (
        os.path.exists("/proc/" + record["pid"].strip()) and not os.path.exists(finished))
    while not os.path.exists(finished) and time.monotonic() < deadline:
        time.sleep(0.02)
    record["finished"] = os.path.exists(finished)
    return record


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
