"""End-to-end harness: runs the shipped bootstrapper against two real HTTPS
content hosts on loopback.

Every run happens in a private user, mount and network namespace made by
`unshare -rmn` (see netns_driver.py), so each run has its own loopback, its
own /etc/hosts naming the build's content hosts and its own trust store
holding only the test certificate authority made here with openssl. Runs
share nothing, so independent scenarios run at the same time.
"""

import hashlib
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import urllib.parse
from dataclasses import dataclass, field

HERE = os.path.dirname(os.path.abspath(__file__))
MANIFEST_PATH = "/launcher/launcher_runtime.json"
PLATFORM = "osx-x64"
SHOWN = re.compile(r">>> Setting new text: '(.*)'$")
LOG_LINE = re.compile(
    r"\[(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)\] \[REQ (\d+)\] (.*)$")


@dataclass
class Config:
    program: str
    xattr_dir: str
    primary: str  # host, or host:port, exactly as built in
    fallback: str
    token: str
    exit_marker: str = None  # a library whose file appears when exit handlers run

    @staticmethod
    def from_environment():
        names = {
            "program": "VQN_E2E_PROGRAM",
            "xattr_dir": "VQN_E2E_XATTR_DIR",
            "primary": "VQN_E2E_PRIMARY_HOST",
            "fallback": "VQN_E2E_FALLBACK_HOST",
            "token": "VQN_E2E_CLIENT_TOKEN",
            "exit_marker": "VQN_E2E_EXIT_MARKER",
        }
        missing = [var for var in names.values() if not os.environ.get(var)]
        if missing:
            return None, "not configured (run through ctest): missing " + ", ".join(missing)
        return Config(**{key: os.environ[var] for key, var in names.items()}), None


def split_host(host):
    name, _, port = host.partition(":")
    return name, int(port) if port else 443


# --- Certificates -------------------------------------------------------------

@dataclass
class Pki:
    trusted_store: str  # a hashed folder holding only the test CA
    trusted_cert: str
    trusted_key: str
    untrusted_cert: str  # same names, signed by a CA nobody trusts
    untrusted_key: str
    # Signed by the trusted CA but unfit: "expired", "wrong_name" -> (cert, key)
    faulty: dict = field(default_factory=dict)


def make_pki(folder, host_names):
    def openssl(*args):
        subprocess.run(["openssl", *args], cwd=folder, check=True, capture_output=True)

    san = ",".join("DNS:" + name for name in sorted(set(host_names)))
    with open(os.path.join(folder, "server.ext"), "w", encoding="ascii") as stream:
        stream.write("basicConstraints=CA:FALSE\n"
                     "keyUsage=critical,digitalSignature\n"
                     "extendedKeyUsage=serverAuth\n"
                     "subjectAltName=" + san + "\n")
    for authority in ("trusted", "untrusted"):
        openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                "-nodes", "-days", "2", "-subj", "/CN=Vellquarn e2e " + authority + " CA",
                "-addext", "basicConstraints=critical,CA:TRUE",
                "-addext", "keyUsage=critical,keyCertSign,cRLSign",
                "-keyout", authority + "-ca.key", "-out", authority + "-ca.pem")
        openssl("req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                "-nodes", "-subj", "/CN=" + sorted(host_names)[0],
                "-keyout", authority + ".key", "-out", authority + ".csr")
        openssl("x509", "-req", "-in", authority + ".csr", "-days", "2",
                "-CA", authority + "-ca.pem", "-CAkey", authority + "-ca.key",
                "-CAcreateserial", "-extfile", "server.ext", "-out", authority + ".pem")
    store = os.path.join(folder, "store")
    os.mkdir(store)
    shutil.copy(os.path.join(folder, "trusted-ca.pem"), store)
    openssl("rehash", store)
    pki = Pki(store, *(os.path.join(folder, name) for name in
                       ("trusted.pem", "trusted.key", "untrusted.pem", "untrusted.key")))
    pki.faulty = make_faulty_certificates(folder, openssl)
    return pki


def make_faulty_certificates(folder, openssl):
    """Certificates from the trusted CA that must still be refused: one that
    expired long ago (x509 -req cannot backdate, `openssl ca` can), one for
    another host name."""
    with open(os.path.join(folder, "other.ext"), "w", encoding="ascii") as stream:
        stream.write("basicConstraints=CA:FALSE\n"
                     "keyUsage=critical,digitalSignature\n"
                     "extendedKeyUsage=serverAuth\n"
                     "subjectAltName=DNS:elsewhere.vellquarn.test\n")
    with open(os.path.join(folder, "ca.cnf"), "w", encoding="ascii") as stream:
        stream.write("[ca]\ndefault_ca=test\n[test]\ndatabase=index.txt\nnew_certs_dir=.\n"
                     "serial=serial\ndefault_md=sha256\npolicy=any\n[any]\ncommonName=supplied\n")
    open(os.path.join(folder, "index.txt"), "w", encoding="ascii").close()
    with open(os.path.join(folder, "serial"), "w", encoding="ascii") as stream:
        stream.write("1000\n")
    openssl("ca", "-batch", "-config", "ca.cnf", "-notext", "-cert", "trusted-ca.pem",
            "-keyfile", "trusted-ca.key", "-in", "trusted.csr", "-out", "expired.pem",
            "-startdate", "20200101000000Z", "-enddate", "20200102000000Z",
            "-extfile", "server.ext")
    # Qt 5 also accepts a matching common name: neither may name the hosts.
    openssl("req", "-new", "-key", "trusted.key", "-subj", "/CN=elsewhere.vellquarn.test",
            "-out", "wrong_name.csr")
    openssl("x509", "-req", "-in", "wrong_name.csr", "-days", "2",
            "-CA", "trusted-ca.pem", "-CAkey", "trusted-ca.key",
            "-CAcreateserial", "-extfile", "other.ext", "-out", "wrong_name.pem")
    key = os.path.join(folder, "trusted.key")
    return {name: (os.path.join(folder, name + ".pem"), key) for name in ("expired", "wrong_name")}


# --- Runtimes and hosts --------------------------------------------------------

def md5(content):
    return hashlib.md5(content).hexdigest()


def file_path(relative):
    """The URL path a runtime file is served at, percent-encoded as a client
    sends it (spaces, "%" and names in any script)."""
    return "/files/" + urllib.parse.quote(relative)


class Runtime:
    """The files a manifest lists, by path relative to the runtime folder.
    undeclared: files listed under their whole relative name at the top, with
    no directory key for their folders."""

    def __init__(self, files, undeclared=()):
        self.files = dict(files)
        self.undeclared = set(undeclared)

    def manifest(self, host):
        """The manifest text, its file URLs naming host; every folder declared
        but those of the undeclared files."""
        tree = {}
        for relative, content in sorted(self.files.items()):
            *folders, name = relative.split("/")
            if relative in self.undeclared:
                folders, name = [], relative
            node = tree
            for folder in folders:
                node = node.setdefault("/" + folder, {})
            node[name] = [md5(content), len(content), "https://" + host + file_path(relative)]
        other = {"bin": {"java": ["0" * 32, 1, "https://" + host + "/other/java"]}}
        return json.dumps({"linux-x64": other, PLATFORM: tree}, indent=1,
                          ensure_ascii=False).encode()


def java_script(record_dir, extra=""):
    """A sample bin/java: records how it was started, then lingers a moment.
    extra: shell lines run before the record is complete."""
    return f"""#!/bin/sh
record='{record_dir}'
/bin/mkdir -p "$record.partial"
printf '%s\\n' "$@" > "$record.partial/args"
/bin/pwd -P > "$record.partial/cwd"
printf '%s' "${{VQN_BOOTSTRAPPER-<unset>}}" > "$record.partial/bootstrapper"
printf '%s' "${{VQN_HOME-<unset>}}" > "$record.partial/home"
/usr/bin/od -An -v -tx1 > "$record.partial/stdin"
echo $$ > "$record.partial/pid"
{extra}
/bin/mv "$record.partial" "$record"
/bin/sleep 2
: > "$record/finished"
""".encode()


def pseudo_random(seed, size):
    out = bytearray()
    block = seed.encode()
    while len(out) < size:
        block = hashlib.sha256(block).digest()
        out += block
    return bytes(out[:size])


def sample_runtime(home):
    return Runtime({
        "bin/java": java_script(home.record_dir),
        "lib/jspawnhelper": pseudo_random("spawn", 3000),
        "lib/modules": pseudo_random("modules", 200_000),
        "lib/server/libjvm.so": pseudo_random("jvm", 50_000),
        "conf/security/java.security": b"securerandom.source=file:/dev/random\n",
        "release": b'JAVA_VERSION="21.0.4"\n',
        "legal/empty": b"",
    })


def large_runtime(home, count):
    files = {"bin/java": java_script(home.record_dir)}
    for i in range(count):
        files[f"lib/pack{i % 17:02d}/sub{i % 5}/file{i:04d}.bin"] = pseudo_random(
            f"file{i}", 1000 + (i * 7919) % 20000)
    return Runtime(files)


class HostPlan:
    """What one content host answers. listening=False: nothing on its port."""

    def __init__(self, listening=True, trusted=True, faulty=None):
        self.listening = listening
        self.trusted = trusted
        self.faulty = faulty  # a name of Pki.faulty: that certificate instead
        self.routes = {}
        self._bodies = {}

    def serve(self, path, body, delay_s=0, rate_bps=None):
        """rate_bps: send at most that many bytes per second (default: at once)."""
        self._bodies[path] = body
        self.routes[path] = {"action": "serve", "delay_s": delay_s}
        if rate_bps:
            self.routes[path]["rate_bps"] = rate_bps
        return self

    def status(self, path, status):
        self.routes[path] = {"action": "status", "status": status}
        return self

    def redirect(self, path, status, location):
        self.routes[path] = {"action": "redirect", "status": status, "location": location}
        return self

    def stall(self, path):
        self.routes[path] = {"action": "stall"}
        return self

    def stall_midway(self, path, body):
        self._bodies[path] = body
        self.routes[path] = {"action": "stall_midway"}
        return self

    def misbehave(self, path, body, action):
        """action: "trickle", "reset_midway" or "short_body" (see content_host.py)."""
        self._bodies[path] = body
        self.routes[path] = {"action": action}
        return self

    def serve_runtime(self, runtime, named_host, delay_s=0, rate_bps=None):
        """The manifest (its URLs naming named_host) and every file of it,
        each file after a pause of delay_s and at most rate_bps fast."""
        self.serve(MANIFEST_PATH, runtime.manifest(named_host))
        for relative, content in runtime.files.items():
            self.serve(file_path(relative), content, delay_s, rate_bps)
        return self

    def written_routes(self, folder):
        """The routes, each body written to a file in folder."""
        routes = {}
        for path, route in self.routes.items():
            route = dict(route)
            if path in self._bodies:
                body = self._bodies[path]
                route["file"] = os.path.join(folder, md5(body))
                if not os.path.exists(route["file"]):
                    # Scenarios share bodies: a reader must never see half a file.
                    with tempfile.NamedTemporaryFile(dir=folder, delete=False) as stream:
                        stream.write(body)
                    os.replace(stream.name, route["file"])
            routes[path] = route
        return routes


# --- Runs ----------------------------------------------------------------------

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
            driver=None, extra_plan=None):
        """Runs the program once for home against the two host plans.
        driver: the script run in the namespace (default: netns_driver.py),
        given the plan with extra_plan's entries added."""
        folder = self._new_folder("run")
        primary_name, primary_port = split_host(self.config.primary)
        fallback_name, fallback_port = split_host(self.config.fallback)
        addresses = {primary_name: "127.0.0.2"}
        addresses.setdefault(fallback_name, "127.0.0.3")
        hosts_file = os.path.join(folder, "hosts")
        with open(hosts_file, "w", encoding="ascii") as stream:
            stream.write("127.0.0.1 localhost\n")
            for name, address in addresses.items():
                stream.write(f"{address} {name}\n")

        hosts = []
        for name, plan, host_name, port in (("primary", primary, primary_name, primary_port),
                                            ("fallback", fallback, fallback_name, fallback_port)):
            if plan is None or not plan.listening:
                continue
            hosts.append({
                "name": name,
                "address": addresses[host_name],
                "port": port,
                "cert": self.pki.trusted_cert if plan.trusted else self.pki.untrusted_cert,
                "key": self.pki.trusted_key if plan.trusted else self.pki.untrusted_key,
                **({"cert": self.pki.faulty[plan.faulty][0], "key": self.pki.faulty[plan.faulty][1]}
                   if getattr(plan, "faulty", None) else {}),
                "routes": plan.written_routes(self.bodies),
            })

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
            "program": self.config.program,
            "env": env,
            "cwd": folder,
            "time_limit_s": time_limit_s,
            "token": self.config.token,
            "hosts_file": hosts_file,
            "cert_dir": self.pki.trusted_store,
            "outer_mount_namespace": self.outer_mount_namespace,
            "hosts": hosts,
            "java_record": home.record_dir,
        }
        plan.update(extra_plan or {})
        plan_file = os.path.join(folder, "plan.json")
        result_file = os.path.join(folder, "result.json")
        with open(plan_file, "w", encoding="utf-8") as stream:
            json.dump(plan, stream)
        driver = driver or os.path.join(HERE, "netns_driver.py")
        completed = subprocess.run(
            ["unshare", "-rmn", sys.executable, "-B", driver, plan_file, result_file],
            capture_output=True, text=True, timeout=time_limit_s + 60)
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
                         started=raw["started"], closed=raw["closed"])


# --- Scenarios -----------------------------------------------------------------

SCENARIOS = {}


def scenario(seconds):
    """Registers a scenario: a function of the harness that runs the program
    one or more times and returns what the tests check. seconds is its
    expected duration; the longest start first."""
    def register(function):
        SCENARIOS[function.__name__] = (function, seconds)
        return function
    return register


def uses(function):
    """Marks a test as checking what the scenario function returned."""
    import pytest  # only tests need it; the demo imports this module too
    return pytest.mark.scenario(function.__name__)


def tree_state(root):
    """{relative path: (mtime_ns, mode)} of every entry below root."""
    state = {}
    for folder, folders, files in os.walk(root):
        for name in folders + files:
            full = os.path.join(folder, name)
            info = os.lstat(full)
            state[os.path.relpath(full, root)] = (info.st_mtime_ns, info.st_mode & 0o7777)
    return state


def files_below(root):
    found = {}
    for folder, _, files in os.walk(root):
        for name in files:
            full = os.path.join(folder, name)
            with open(full, "rb") as stream:
                found[os.path.relpath(full, root)] = stream.read()
    return found
