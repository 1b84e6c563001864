"""Runs the shipped bootstrapper against two real HTTPS content hosts on
loopback.

Every run happens in a private user, mount and network namespace made by
`unshare -rmn` (see namespace.py), so each run has its own loopback, its own
/etc/hosts naming the build's content hosts and its own trust store holding
only the test certificate authority (authority.py). Runs share nothing, so
independent runs may go at the same time.
"""

import json
import os
import re
import subprocess
import sys
import tempfile
import threading
from dataclasses import dataclass, field

from harness import hosts

# The folder that holds this package: the namespace driver, a process of its
# own, imports it from there too.
PACKAGE_PARENT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SHOWN = re.compile(r">>> Setting new text: '(.*)'$")
LOG_LINE = re.compile(
    r"\[(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)\] \[REQ (\d+)\] (.*)$")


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


@dataclass
class RunResult:
    exit_code: int
    exit_time: float
    hung: bool
    stdout: list
    stderr: list
    events: list
    java: dict = None
    most_in_flight: dict = None  # host name -> most requests answered at once
    extra: dict = field(default_factory=dict)
    started: float = 0.0  # when the program was started, on the clock of exit_time
    closed: float = None  # when its window was closed, if a run closed it
    host_logs: list = field(default_factory=list)  # every file nginx logged to
    killed: float = None  # when a planned SIGKILL (kill_after_s) struck, if it did

    def shown(self):
        """(arrival time, text) of every text the window applied, in order."""
        return [(t, m.group(1)) for t, line in self.stderr for m in [SHOWN.match(line)] if m]

    def texts(self):
        return [text for _, text in self.shown()]

    def handed_over(self, text):
        """Arrival time of the ">>> UPDATE called <<<" line that handed text,
        shown once, to the window. The reporting thread writes it just before
        its five seconds begin; the window applies the text a little later,
        on the main thread, which lags when the machine is busy."""
        assert self.texts().count(text) == 1, (text, self.texts())
        calls = [t for t, line in self.stderr if line == ">>> UPDATE called <<<"]
        return calls[self.texts().index(text)]

    def request_log(self, request_id):
        """The rest of each request log line of one request, per stream, in
        order. Lines of different streams reach us through different pipes,
        so only the order within a stream is reliable."""
        log = {"stdout": [], "stderr": []}
        for stream in log:
            for _, line in getattr(self, stream):
                match = LOG_LINE.match(line)
                if match and int(match.group(2)) == request_id:
                    log[stream].append(match.group(3))
        return log

    def request_ids(self):
        return sorted({int(m.group(2)) for _, line in self.stdout + self.stderr
                       for m in [LOG_LINE.match(line)] if m})

    def requests(self, host):
        return [e["path"] for e in self.events if e["kind"] == "request" and e["host"] == host]

    def tls_failures(self, host):
        return [e for e in self.events if e["kind"] == "tls-failure" and e["host"] == host]

    def output(self):
        return "\n".join(line for _, line in self.stdout + self.stderr)

    def describe(self):
        """For assertion messages: how the run ended and what it wrote."""
        return (f"exit {self.exit_code} at {self.exit_time:.2f}s (hung: {self.hung})\n--- stdout\n"
                + "\n".join(f"{t:7.2f} {line}" for t, line in self.stdout)
                + "\n--- stderr (last 60 lines)\n"
                + "\n".join(f"{t:7.2f} {line}" for t, line in self.stderr[-60:]))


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
        nginx, None for no host).
        driver: the script run in the namespace (default: the module
        harness.namespace), given the plan with extra_plan's entries added."""
        folder = self._new_folder("run")
        hosts_file = hosts.write_hosts_file(os.path.join(folder, "hosts"), self.config)
        addresses = hosts.addresses(self.config)
        served = []
        for name, plan, host in (("primary", primary, self.config.primary),
                                 ("fallback", fallback, self.config.fallback)):
            if plan is None or not plan.listening:
                continue
            host_name, port = hosts.split_host(host)
            cert, key = self.pki.for_plan(plan)
            entry = {"name": name, "address": addresses[host_name], "port": port,
                     "cert": cert, "key": key}
            if isinstance(plan, hosts.WebServerPlan):
                entry.update(kind="nginx", host=host_name, root=plan.root,
                             rate_bps=plan.rate_bps)
            else:
                entry.update(routes=plan.written_routes(self.bodies),
                             handshake_delay_s=plan.handshake_delay_s)
            served.append(entry)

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
        plan = {
            "program": program or self.config.program,
            "arguments": list(arguments),
            "env": env,
            "cwd": folder,
            "time_limit_s": time_limit_s,
            "token": self.config.token,
            "hosts_file": hosts_file,
            "cert_dir": self.pki.trusted_store,
            "outer_mount_namespace": self.outer_mount_namespace,
            "hosts": served,
            "java_record": home.record_dir,
        }
        plan.update(extra_plan or {})
        plan_file = os.path.join(folder, "plan.json")
        result_file = os.path.join(folder, "result.json")
        with open(plan_file, "w", encoding="utf-8") as stream:
            json.dump(plan, stream)
        command = [driver] if driver else ["-m", "harness.namespace"]
        python_path = os.pathsep.join(filter(None, [PACKAGE_PARENT, os.environ.get("PYTHONPATH")]))
        completed = subprocess.run(
            ["unshare", "-rmn", sys.executable, "-B", *command, plan_file, result_file],
            capture_output=True, text=True, timeout=time_limit_s + 60,
            env={**os.environ, "PYTHONPATH": python_path})
        if completed.returncode != 0:
            raise RuntimeError("the namespace driver failed:\n" + completed.stderr)
        with open(result_file, encoding="utf-8") as stream:
            raw = json.load(stream)
        # Sanitizer builds report on standard error; a report fails any run.
        reports = [line for _, line in raw["stderr"] if "Sanitizer" in line or "runtime error:" in line]
        if reports:
            raise AssertionError("sanitizer report:\n" + "\n".join(reports))
        return RunResult(raw["exit_code"], raw["exit_time"], raw["hung"], raw["stdout"],
                         raw["stderr"], raw["events"], raw["java"], raw["most_in_flight"],
                         started=raw["started"], closed=raw["closed"], killed=raw["killed"],
                         host_logs=raw.get("host_logs", []))
