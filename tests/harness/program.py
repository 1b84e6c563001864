"""Runs the shipped bootstrapper against two real HTTPS content hosts on
loopback.

Every run happens in a private user, mount and network namespace made by
`unshare -rmn` (see namespace.py), so each run has its own loopback, its own
/etc/hosts naming the build's content hosts and its own trust store holding
only the test certificate authority (authority.py). Runs share nothing, so
independent runs may go at the same time.
"""

import dataclasses
import os
import subprocess
import sys
import tempfile
import threading
from dataclasses import dataclass

from harness import hosts
from harness.run import RunPlan, RunResult, ServedHost

# The folder that holds this package: the namespace driver, a process of its
# own, imports it from there too.
PACKAGE_PARENT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def served_hosts(config, pki, primary, fallback, bodies):
    """[ServedHost] of the build's two hosts, each answering its plan (a
    HostPlan for the fault host, a WebServerPlan for nginx; None or a plan
    not listening: no host). bodies: the folder for the fault host's bodies."""
    addresses = hosts.addresses(config)
    served = []
    for name, plan, host in (("primary", primary, config.primary),
                             ("fallback", fallback, config.fallback)):
        if plan is None or not plan.listening:
            continue
        host_name, port = hosts.split_host(host)
        cert, key = pki.for_plan(plan)
        where = dict(name=name, address=addresses[host_name], port=port, cert=cert, key=key)
        if isinstance(plan, hosts.WebServerPlan):
            served.append(ServedHost(**where, host=host_name, root=plan.root,
                                     rate_bps=plan.rate_bps, only_clients=plan.only_clients))
        else:
            served.append(ServedHost(**where, routes=plan.written_routes(bodies),
                                     handshake_delay_s=plan.handshake_delay_s))
    return served


def in_namespace(*arguments):
    """The command line that runs python with arguments in a private user,
    mount and network namespace."""
    return ["unshare", "-rmn", sys.executable, "-B", *arguments]


def namespace_environment():
    """The environment of in_namespace's python: this package importable."""
    python_path = os.pathsep.join(filter(None, [PACKAGE_PARENT, os.environ.get("PYTHONPATH")]))
    return {**os.environ, "PYTHONPATH": python_path}


@dataclass
class Home:
    home: str

    @property
    def install_root(self):
        return os.path.join(self.home, "Library", "Application Support", "vellquarn")

    @property
    def runtime_dir(self):
        return os.path.join(self.install_root, "runtime")

    @property
    def record_dir(self):
        return os.path.join(self.install_root, "java-record")

    def path(self, relative):
        return os.path.join(self.runtime_dir, relative)


class Harness:
    def __init__(self, config, pki, folder):
        self.config = config
        self.pki = pki
        self.folder = folder
        self._count = 0
        self._lock = threading.Lock()
        self.bodies = os.path.join(folder, "bodies")
        os.makedirs(self.bodies, exist_ok=True)
        self.outer_mount_namespace = os.readlink("/proc/self/ns/mnt")

    def _new_folder(self, prefix):
        with self._lock:
            self._count += 1
            number = self._count
        return tempfile.mkdtemp(prefix=f"{prefix}-{number}-", dir=self.folder)

    def new_home(self, name):
        return Home(self._new_folder("home-" + name))

    def default_path(self):
        return self.config.xattr_dir + ":/usr/bin:/bin"

    def run(self, home, primary, fallback, path=None, extra_env=None, time_limit_s=120,
            driver=None, extra_plan=None, program=None, arguments=()):
        """Runs the program (default: the bootstrapper) once for home against
        the two host plans (a HostPlan for the fault host, a WebServerPlan for
        nginx, None for no host): its RunResult.
        driver: the script run in the namespace (default: the module
        harness.namespace); extra_plan: RunPlan fields set otherwise than here."""
        folder = self._new_folder("run")
        hosts_file = hosts.write_hosts_file(os.path.join(folder, "hosts"), self.config)
        served = served_hosts(self.config, self.pki, primary, fallback, self.bodies)
        runtime_tmp = os.path.join(folder, "xdg")
        os.mkdir(runtime_tmp, 0o700)
        env = {
            "HOME": home.home,
            "PATH": path if path is not None else self.default_path(),
            "QT_QPA_PLATFORM": "offscreen",
            "LC_ALL": "C",
            "XDG_RUNTIME_DIR": runtime_tmp,
        }
        env.update(extra_env or {})
        plan = RunPlan(
            program=program or self.config.program,
            arguments=list(arguments),
            env=env,
            cwd=folder,
            time_limit_s=time_limit_s,
            token=self.config.token,
            hosts_file=hosts_file,
            cert_dir=self.pki.trusted_store,
            outer_mount_namespace=self.outer_mount_namespace,
            hosts=served,
            java_record=home.record_dir,
        )
        plan = dataclasses.replace(plan, **(extra_plan or {}))
        plan_file = os.path.join(folder, "plan.json")
        result_file = os.path.join(folder, "result.json")
        plan.save(plan_file)
        command = [driver] if driver else ["-m", "harness.namespace"]
        completed = subprocess.run(
            in_namespace(*command, plan_file, result_file), capture_output=True, text=True,
            timeout=time_limit_s + 60, env=namespace_environment())
        if completed.returncode != 0:
            raise RuntimeError("the namespace driver failed:\n" + completed.stderr)
        result = RunResult.load(result_file)
        # Sanitizer builds report on standard error; a report fails any run,
        # and is shown whole, from its first line: the stack is the finding.
        lines = [line for _, line in result.stderr]
        first = next((i for i, line in enumerate(lines)
                      if "Sanitizer" in line or "runtime error:" in line), None)
        if first is not None:
            raise AssertionError("sanitizer report:\n" + "\n".join(lines[first:]))
        return result
