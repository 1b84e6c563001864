"""One soak run of a plan: the install root laid out as the plan says, the
faulty run, then one clean run against good hosts, each checked against the
invariants. Runs share nothing, so several may go at the same time."""

import dataclasses
import os
import random
import shutil
import stat
import time
from dataclasses import dataclass, field

import invariants
import plans
from harness.hosts import HostPlan
from harness.manifest import MANIFEST_PATH, Runtime, file_path
from harness.program import Harness, Home
from harness.runtimes import java_script
from harness.sentinel import make_sentinel, outside, snapshot_beyond_runtime
from harness.texts import language

# Root in the namespace, without capabilities: file modes apply, as they do
# to a user.
NO_CAPABILITIES = ["setpriv", "--bounding-set=-all", "--inh-caps=-all", "--"]
PAGE = 4096


@dataclass
class Trial:
    """What one run of a plan gave: its breaches and its figures."""
    seed: int
    breaches: list = field(default_factory=list)  # [invariant, detail]
    injected: dict = field(default_factory=dict)  # fault kind -> times it struck
    exit_code: int = None
    report: str = None  # the kind of report shown, if any
    killed: bool = False
    seconds: float = 0.0  # the faulty run
    downloads: int = 0  # files the clean run fetched
    minimum: int = 0  # files it had to fetch
    folder: str = None  # kept when there was a breach


def content(plan, home, name):
    if name == plans.JAVA:
        return java_script(home.record_dir)
    return random.Random(f"{plan.seed}/{name}").randbytes(plan.files[name])


def runtime_of(plan, home):
    return Runtime({name: content(plan, home, name) for name in plan.files},
                   undeclared=plan.undeclared)


# --- The install root before the run ------------------------------------------

def lay_out(plan, home, runtime):
    """Makes the sentinel and the install root's state as the plan says."""
    make_sentinel(home)
    victims = os.path.join(outside(home), "victims")
    os.mkdir(victims)
    elsewhere = os.path.join(outside(home), "elsewhere")  # a runtime folder's link target
    os.makedirs(os.path.join(elsewhere, "lib"))
    with open(os.path.join(elsewhere, "lib", "kept"), "wb") as stream:
        stream.write(b"beside the runtime folder")

    base = plan.base()
    if base == "no-runtime-folder":
        return
    os.makedirs(home.runtime_dir)
    installed = next((paths for kind, paths in plan.local if kind == "installed"), [])
    for name in installed:
        write(home.path(name), runtime.files[name])
    rng = random.Random(f"{plan.seed}/local")
    for number, (kind, path) in enumerate(plan.local):
        if kind in plans.FILE_STATES:
            change_file(kind, home.path(path), os.path.join(victims, str(number)), rng)
        elif kind in plans.STRAYS:
            add_stray(kind, os.path.join(home.runtime_dir, path), number, outside(home))
        elif kind == "folder-link":
            full = os.path.join(home.runtime_dir, path)
            if os.path.lexists(full):
                remove(full)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            os.symlink(os.path.join(outside(home), "tree"), full)
        elif kind == "stale-lock":
            write(os.path.join(home.install_root, ".lock"), b"12345\n")
        elif kind == "runtime-link":
            remove(home.runtime_dir)
            os.symlink(elsewhere, home.runtime_dir)


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as stream:
        stream.write(data)


def remove(path):
    if os.path.isdir(path) and not os.path.islink(path):
        shutil.rmtree(path)
    else:
        os.remove(path)


def change_file(kind, path, victim, rng):
    """One listed file made wrong: its bytes, or what stands at its path."""
    data = b""
    if os.path.lexists(path):
        if os.path.isfile(path) and not os.path.islink(path):
            with open(path, "rb") as stream:
                data = stream.read()
        remove(path)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    if kind == "damaged":
        at = rng.randrange(len(data)) if data else 0
        data = data[:at] + bytes([(data[at] if data else 0) ^ 0x5A]) + data[at + 1:]
        write(path, data)
    elif kind == "truncated-file":
        write(path, data[: rng.randrange(len(data))] if data else b"")
    elif kind == "longer":
        write(path, data + b"left over")
    elif kind == "empty":
        write(path, b"")
    elif kind in ("symlink-to-victim", "hardlink-to-victim"):
        write(victim, b"a victim outside the runtime folder")
        os.chmod(victim, 0o640)
        (os.symlink if kind == "symlink-to-victim" else os.link)(victim, path)
    elif kind == "folder":
        write(os.path.join(path, "stray inside"), b"not ours")
    elif kind == "pipe":
        os.mkfifo(path)
    elif kind == "broken-symlink":
        os.symlink(victim + "-never-made", path)


def add_stray(kind, folder, number, sentinel):
    """Something the manifest does not list, in folder (made if missing)."""
    if os.path.lexists(folder) and not os.path.isdir(folder):
        return  # a file or a link stands there: nothing goes below it
    os.makedirs(folder, exist_ok=True)
    path = os.path.join(folder, f"stray {number}")
    if kind == "stray-file":
        write(path + ".bin", b"not ours")
    elif kind == "stray-tree":
        write(os.path.join(path, "a", "b", "c.bin"), b"deep")
        write(os.path.join(path, "a", "x.bin"), b"shallow")
    elif kind == "stray-link-to-file":
        os.symlink(os.path.join(sentinel, "victim"), path)
    elif kind == "stray-link-to-folder":
        os.symlink(os.path.join(sentinel, "tree"), path)
    elif kind == "stray-empty-folder":
        os.mkdir(path)


# --- The hosts and the namespace's faults ---------------------------------------

def host_plans(plan, runtime, config):
    """(primary, fallback): both serve the runtime, the primary's name in
    its URLs, with the plan's transfer faults; the manifest faults apart."""
    delay = next((f["delay_s"] for f in plan.faults if f["kind"] == "slow-handshake"), 0)
    hosts = {}
    for name in ("primary", "fallback"):
        kinds = {f["kind"][len(name) + 1:]: f for f in plan.faults
                 if f["kind"].startswith(name + "-")}
        if "refused" in kinds:
            hosts[name] = HostPlan(listening=False)
            continue
        host_delay = plans.PRIMARY_HANDSHAKE_DELAY_S if "slow-handshake" in kinds else delay
        host = HostPlan(handshake_delay_s=host_delay).serve_runtime(runtime, config.primary)
        for fault in plan.faults:
            if "file" in fault:
                transfer_fault(host, fault, runtime.files[fault["file"]])
        manifest = runtime.manifest(config.primary)
        for kind, fault in kinds.items():
            if kind == "stall":
                host.stall(MANIFEST_PATH)
            elif kind == "status":
                host.status(MANIFEST_PATH, fault["status"])
            elif kind == "redirect":
                host.redirect(MANIFEST_PATH, fault["status"], "/elsewhere.json")
            elif kind in ("reset", "truncated"):
                action = "reset_midway" if kind == "reset" else "short_body"
                host.fault(MANIFEST_PATH, action, manifest,
                           at=int(fault["at"] * (len(manifest) - 1)))
        hosts[name] = host
    return hosts["primary"], hosts["fallback"]


def transfer_fault(host, fault, body):
    path = file_path(fault["file"])
    kind = fault["kind"]
    if kind == "pause":
        host.fault(path, "pause", body, at=fault["at"], pause_s=fault["pause_s"])
    elif kind == "slow-start":
        host.serve(path, body, delay_s=fault["delay_s"])
    elif kind == "dropped-connection":
        host.fault(path, "serve", body, close=True)
    elif kind == "reset":
        host.fault(path, "reset_midway", body, at=fault["at"])
    elif kind == "truncated":
        host.fault(path, "short_body", body, at=fault["at"])
    elif kind == "wrong-bytes":
        at = fault["at"]
        host.serve(path, body[:at] + bytes([(body[at] if body else 0) ^ 1]) + body[at + 1:])
    elif kind == "wrong-length":
        # Claims fewer bytes than follow (an empty file: none, before some).
        host.fault(path, "wrong_length", body or b"surplus", length=fault["at"])
    elif kind == "status":
        host.status(path, fault["status"])
    elif kind == "redirect":
        host.redirect(path, fault["status"], path)
    elif kind == "stall":
        host.stall(path)
    elif kind == "stall-midway":
        host.fault(path, "stall_midway", body, at=fault["at"])
    elif kind == "trickle":
        host.fault(path, "trickle", body, at=fault["at"])


def namespace_faults(plan, home, runtime):
    """The namespace driver's plan keys for the disk faults, the kill and
    the dropped capabilities; and the disk faults that could be set up."""
    extra = {"command_prefix": NO_CAPABILITIES}
    placed = []
    runtime_dir = home.runtime_dir
    real_runtime = os.path.isdir(runtime_dir) and not os.path.islink(runtime_dir)
    for fault in plan.faults:
        if fault["kind"] == "full-disk":
            if not os.path.lexists(runtime_dir):
                os.makedirs(runtime_dir)
                real_runtime = True
            if real_runtime:
                extra["small_disk"] = [[runtime_dir, str(disk_room(home, runtime, fault))]]
                placed.append(fault["kind"])
        elif fault["kind"] == "read-only":
            folder = os.path.join(runtime_dir, fault["folder"])
            if real_runtime and real_folder(runtime_dir, fault["folder"]):
                extra["read_only"] = [folder]
                placed.append(fault["kind"])
        elif fault["kind"] == "kill":
            extra["kill_after_s"] = fault["after_s"]
    return extra, placed


def real_folder(root, relative):
    """True when root/relative is a folder with no link on the way."""
    path = root
    for part in [part for part in relative.split("/") if part]:
        path = os.path.join(path, part)
        if not os.path.lexists(path) or not stat.S_ISDIR(os.lstat(path).st_mode):
            return False
    return True


def pages(size):
    return -(-size // PAGE) * PAGE


def disk_room(home, runtime, fault):
    """A disk for the runtime folder: room for what is there now, and
    fault["room"] times what the run has to write (less than 1: too small)."""
    used = 0
    for folder, folders, files in os.walk(home.runtime_dir):
        for name in files:
            info = os.lstat(os.path.join(folder, name))
            used += pages(info.st_size) if stat.S_ISREG(info.st_mode) else PAGE
        used += PAGE * len(folders)
    needed = sum(pages(len(data)) for data in runtime.files.values())
    return pages(used + int(fault["room"] * needed)) + 16 * PAGE


# --- The runs -------------------------------------------------------------------

def run_plan(plan, config, pki, work, keep=False):
    """Runs the plan in a folder of its own below work: the faulty run and
    the clean one. The folder is removed unless there was a breach or keep."""
    folder = os.path.join(work, f"run-{plan.seed}")
    os.makedirs(folder)
    harness = Harness(config, pki, folder)
    base = harness.new_home("soak")
    home = Home(os.path.join(base.home, plan.home_name)) if plan.home_name else base
    os.makedirs(home.home, exist_ok=True)
    runtime = runtime_of(plan, home)
    lay_out(plan, home, runtime)
    trial = Trial(plan.seed)
    env = {"LANG": plan.locale, "LC_ALL": plan.locale}
    lang = language(plan.locale)

    before = snapshot_beyond_runtime(home)
    extra, placed = namespace_faults(plan, home, runtime)
    primary, fallback = host_plans(plan, runtime, config)
    bound = plan.time_bound_s()
    began = time.monotonic()
    faulty = harness.run(home, primary, fallback, extra_env=env, time_limit_s=bound + 60,
                         extra_plan=extra)
    trial.seconds = round(time.monotonic() - began, 2)
    trial.exit_code = faulty.exit_code
    trial.killed = faulty.killed is not None
    trial.injected = invariants.injected(plan, faulty, placed, lang)
    check = invariants.Checker(plan, home, runtime, config, trial)
    check.faulty_run(faulty, bound, before, snapshot_beyond_runtime(home))

    minimum = invariants.needing_download(home, runtime)
    shutil.rmtree(home.record_dir, ignore_errors=True)
    clean_bound = dataclasses.replace(plan, faults=[]).time_bound_s()
    clean = harness.run(home, HostPlan().serve_runtime(runtime, config.primary), HostPlan(),
                        extra_env=env, time_limit_s=clean_bound + 60,
                        extra_plan={"command_prefix": NO_CAPABILITIES})
    check.clean_run(clean, clean_bound, minimum, before, snapshot_beyond_runtime(home))

    if trial.breaches or keep:
        trial.folder = folder
        with open(os.path.join(folder, "plan.json"), "w", encoding="utf-8") as stream:
            stream.write(plan.to_json())
        for name, run in (("faulty", faulty), ("clean", clean)):
            with open(os.path.join(folder, name + ".txt"), "w", encoding="utf-8") as stream:
                stream.write(run.describe())
    else:
        remove_tree(folder)
    return trial


def remove_tree(folder):
    def writable_then_again(function, path, _):
        os.chmod(os.path.dirname(path), 0o700)
        function(path)

    shutil.rmtree(folder, onerror=writable_then_again)
