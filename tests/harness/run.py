"""What the harness hands the namespace driver for one run, and what the
driver hands back: a RunPlan and a RunResult, each a JSON file between the
two processes (program.py writes the plan, namespace.py the result)."""

import json
import re
from dataclasses import asdict, dataclass, field

from harness import window_trace

# A line of the program's request log: its time, its request's number, the rest.
LOG_LINE = re.compile(
    r"\[(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)\] \[REQ (\d+)\] (.*)$")


class _JsonFile:
    """A dataclass written to a JSON file by one process, read by the other."""

    def save(self, path):
        with open(path, "w", encoding="utf-8") as stream:
            json.dump(asdict(self), stream)

    @classmethod
    def load(cls, path):
        with open(path, encoding="utf-8") as stream:
            return cls.from_json(json.load(stream))

    @classmethod
    def from_json(cls, raw):
        return cls(**raw)


@dataclass
class ServedHost:
    """One content host of a run: the fault host, answering from routes, or
    nginx (root set), serving that folder under the name host."""
    name: str  # "primary" or "fallback"
    address: str
    port: int
    cert: str
    key: str
    routes: dict = None  # the fault host's, each body in a file
    handshake_delay_s: float = 0
    host: str = None  # nginx's: the name a client asks for
    root: str = None
    rate_bps: int = None
    only_clients: bool = False  # nginx's refusal of requests without the token

    @property
    def nginx(self):
        return self.root is not None


@dataclass
class RunPlan(_JsonFile):
    program: str
    arguments: list
    env: dict
    cwd: str
    time_limit_s: float
    token: str
    hosts_file: str  # bind-mounted over /etc/hosts
    cert_dir: str  # bind-mounted over /etc/ssl/certs
    outer_mount_namespace: str  # the driver refuses to mount in this one
    hosts: list  # ServedHost
    java_record: str = None  # where the sample runtime records its start, if it does
    # Faults, each inside the run's mount namespace only:
    tmpfs: list = field(default_factory=list)  # [[folder, size]]: a disk that fills up
    small_disk: list = field(default_factory=list)  # the same, holding the folder's content
    read_only: list = field(default_factory=list)  # [folder]: a read-only view of each
    # How the program is started and ended:
    command_prefix: list = field(default_factory=list)  # e.g. to drop capabilities
    pass_file: str = None  # opened and inherited as namespace.PASSED_FD
    kill_when: list = None  # [path, size]: a SIGKILL once the file holds size bytes
    kill_after_s: float = None  # a SIGKILL then, if the program still runs
    twin: str = None  # a result file: a second copy runs at the same time
    close_window: bool = False  # the window is closed once shown, as its user would
    driver_options: dict = field(default_factory=dict)  # what a driver of its own reads

    @classmethod
    def from_json(cls, raw):
        return cls(**{**raw, "hosts": [ServedHost(**host) for host in raw["hosts"]]})


@dataclass
class RunResult(_JsonFile):
    exit_code: int
    exit_time: float
    hung: bool
    stdout: list  # [arrival time, line]
    stderr: list
    events: list  # what the hosts saw, in order of time
    java: dict = None  # what the started runtime recorded
    most_in_flight: dict = None  # host name -> most requests answered at once
    extra: dict = field(default_factory=dict)  # what a test adds after the run
    started: float = 0.0  # when the program was started, on the clock of exit_time
    closed: float = None  # when its window was closed, if a run closed it
    host_logs: list = field(default_factory=list)  # every file nginx logged to
    killed: float = None  # when a planned SIGKILL (kill_after_s) struck, if it did

    def shown(self):
        """(arrival time, text) of every text the window applied, in order."""
        return [(t, text) for t, line in self.stderr
                for text in [window_trace.applied_text(line)] if text is not None]

    def texts(self):
        return [text for _, text in self.shown()]

    def handed_over(self, text):
        """Arrival time of the hand-over line that handed text, shown once,
        to the window. The reporting thread writes it just before its five
        seconds begin; the window applies the text a little later, on the
        main thread, which lags when the machine is busy."""
        assert self.texts().count(text) == 1, (text, self.texts())
        calls = [t for t, line in self.stderr if line == window_trace.HANDED_OVER]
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
