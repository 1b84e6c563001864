"""nginx (Debian's nginx-light) as the content hosts, started and stopped
inside a run's private namespace: the project's own content host
configuration (deploy/nginx/vellquarn-content-host.conf) with its
placeholders filled in, one server a host, each with its name, certificate
and folder. Requests are logged, so a run can tell what each host served."""

import os
import re
import signal
import subprocess
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
TEMPLATE = os.path.join(ROOT, "deploy", "nginx", "vellquarn-content-host.conf")
STOP_WAIT_S = 10


def site_config(name, address, port, cert, key, root, template=TEMPLATE):
    """The content host configuration for one host, listening on its own
    address only (a fault host may stand on the other)."""
    with open(template, encoding="utf-8") as stream:
        text = stream.read()
    text = text.replace("/etc/ssl/vellquarn/CONTENT_HOST.fullchain.pem", cert)
    text = text.replace("/etc/ssl/vellquarn/CONTENT_HOST.key.pem", key)
    text = text.replace("/srv/vellquarn", root)
    text = text.replace("CONTENT_HOST", name)
    text = re.sub(r"\n *listen \[::\]:443 [^\n]*", "", text)
    return text.replace("listen 443 ", f"listen {address}:{port} ")


class Nginx:
    """servers: [{"name", "host" (the name a client asks for), "address",
    "port", "cert", "key", "root", "rate_bps" (optional)}]. One thread."""

    def __init__(self, work, servers, token, clock=time.monotonic):
        self.work = work
        self.token = token
        self.servers = servers
        self.clock = clock
        self.process = None
        self.started_at = None
        os.makedirs(os.path.join(work, "logs"), exist_ok=True)

    def start(self):
        sites = []
        for server in self.servers:
            path = os.path.join(self.work, server["name"] + ".conf")
            with open(path, "w", encoding="utf-8") as stream:
                stream.write(site_config(server["host"], server["address"], server["port"],
                                         server["cert"], server["key"], server["root"]))
            sites.append(f"    include {path};\n")
        rates = [server["rate_bps"] for server in self.servers if server.get("rate_bps")]
        limit = f"    limit_rate {min(rates)};\n" if rates else ""
        conf = os.path.join(self.work, "nginx.conf")
        with open(conf, "w", encoding="utf-8") as stream:
            stream.write(f"""# Only the caller is mapped in the namespace (to root): workers stay root.
user root root;
worker_processes auto;
daemon off;
pid {self.work}/nginx.pid;
error_log {self.work}/logs/error.log;
events {{}}
http {{
    include /etc/nginx/mime.types;
    sendfile on;
    tcp_nopush on;
    keepalive_requests 100000;
    # Whether the client sent the token, never the token itself (a key of
    # 50 characters needs the larger bucket).
    map_hash_bucket_size 128;
    map $http_user_agent $vqn_token_ok {{
        default 0;
        "{self.token}" 1;
    }}
    log_format vqn '$msec $request_time $server_name $status $vqn_token_ok $request_uri '
                   '$bytes_sent $connection';
    access_log {self.work}/logs/access.log vqn;
{limit}    client_body_temp_path {self.work}/body;
    proxy_temp_path {self.work}/proxy;
    fastcgi_temp_path {self.work}/fastcgi;
    uwsgi_temp_path {self.work}/uwsgi;
    scgi_temp_path {self.work}/scgi;
{''.join(sites)}}}
""")
        self.started_at = (time.time(), self.clock())
        self.process = subprocess.Popen(
            ["nginx", "-p", self.work, "-e", os.path.join(self.work, "logs", "error.log"),
             "-c", conf], stdin=subprocess.DEVNULL)
        self._wait_listening()

    def _wait_listening(self):
        deadline = time.monotonic() + STOP_WAIT_S
        ports = {server["port"] for server in self.servers}
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                raise RuntimeError("nginx did not start: " + self.error_log())
            with open("/proc/net/tcp", encoding="ascii") as stream:
                listening = {int(line.split()[1].split(":")[1], 16) for line in stream.readlines()[1:]
                             if line.split()[3] == "0A"}
            if ports <= listening:
                return
            time.sleep(0.02)
        raise RuntimeError("nginx did not listen in time: " + self.error_log())

    def stop(self):
        if self.process is None or self.process.poll() is not None:
            return
        self.process.send_signal(signal.SIGQUIT)  # graceful: the log is complete
        try:
            self.process.wait(timeout=STOP_WAIT_S)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()

    def error_log(self):
        try:
            with open(os.path.join(self.work, "logs", "error.log"), encoding="utf-8") as stream:
                return stream.read()[-2000:]
        except OSError:
            return "(no error log)"

    def events(self, names):
        """The requests served, as the fault host records them, with the
        bytes sent and the connection's serial number where the log has
        them. names: {host name a client asks for: the server's name in the
        run}."""
        events = []
        wall0, clock0 = self.started_at
        path = os.path.join(self.work, "logs", "access.log")
        if not os.path.exists(path):
            return events
        pattern = re.compile(r"^(\S+) (\S+) (\S+) (\d+) ([01]) (\S+)(?: (\d+) (\d+))?")
        with open(path, encoding="utf-8", errors="replace") as stream:
            for line in stream:
                match = pattern.match(line.rstrip("\n"))
                if not match:
                    continue
                at, took, host, status, token_ok, uri, sent, connection = match.groups()
                end = clock0 + float(at) - wall0
                event = {"kind": "request", "host": names.get(host, host), "path": uri,
                         "status": int(status), "token_ok": token_ok == "1",
                         "time": end - float(took), "end": end}
                if sent is not None:
                    event.update(bytes_sent=int(sent), connection=int(connection))
                events.append(event)
        return events


def most_in_flight(events):
    """{host: the most requests it served at the same time}."""
    most = {}
    for host in {e["host"] for e in events}:
        edges = sorted([(e["time"], 1) for e in events if e["host"] == host]
                       + [(e["end"], -1) for e in events if e["host"] == host])
        level = peak = 0
        for _, step in edges:
            level += step
            peak = max(peak, level)
        most[host] = peak
    return most
