"""nginx (Debian's nginx-light) as the content hosts, started and stopped
inside a run's private namespace: the project's own content host
configuration (deploy/nginx/vellquarn-content-host.conf) with its
placeholders filled in, one server a host, each with its name, certificate
and folder. Requests are logged in the configuration's own format, so a run
can tell what each host served."""

import argparse
import os
import re
import shutil
import signal
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
TEMPLATE = os.path.join(ROOT, "deploy", "nginx", "vellquarn-content-host.conf")
ACCESS_LOG = "vellquarn-access.log"
STOP_WAIT_S = 10
# Debian puts nginx in /usr/sbin, which a user's PATH may lack.
NGINX = shutil.which("nginx") or "/usr/sbin/nginx"
# A line of ACCESS_LOG, in the configuration's own format (log_format vellquarn).
ACCESS_LINE = re.compile(
    r'^\S+ \[\S+\] (?P<msec>\S+) (?P<took>\S+) (?P<host>\S+) "(?P<method>\S+) (?P<uri>\S+)" '
    r'(?P<status>\d+) (?P<sent>\d+) client=(?P<client>[01]) check=(?P<check>[01]) '
    r'conn=(?P<connection>\d+)$')


def filled_template(token, logs, template=TEMPLATE):
    """The configuration with the client token and the log folder filled in,
    split into its http-level part (the token's map and the log format, once
    for all hosts) and the server block, whose other placeholders are left."""
    with open(template, encoding="utf-8") as stream:
        text = stream.read()
    text = text.replace("CLIENT_TOKEN", token).replace("/var/log/nginx", logs)
    server = re.search(r"^server \{", text, re.MULTILINE)
    if server is None:
        raise ValueError(template + ": no server block")
    return text[:server.start()], text[server.start():]


def only_clients(server_block):
    """The server block with its optional refusal of every request without
    the client token switched on (it is commented out as shipped)."""
    text, count = re.subn(r"^( *)# (if \(\$vellquarn_client = 0\) \{\n)\1# ( *return 403;\n)\1# \}",
                          r"\1\2\1\3\1}", server_block, flags=re.MULTILINE)
    if count != 1:
        raise ValueError("the optional token check was not found")
    return text


def filled_server(server_block, name, cert, key, root):
    """The server block with the host's name, certificate and folder filled in."""
    text = server_block.replace("/etc/ssl/vellquarn/CONTENT_HOST.fullchain.pem", cert)
    text = text.replace("/etc/ssl/vellquarn/CONTENT_HOST.key.pem", key)
    text = text.replace("/srv/vellquarn", root)
    return text.replace("CONTENT_HOST", name)


def filled_config(token, logs, name, cert, key, root, template=TEMPLATE):
    """The whole configuration with every placeholder filled in, as a
    deployer fills it for one host."""
    shared, server_block = filled_template(token, logs, template)
    return shared + filled_server(server_block, name, cert, key, root)


def site_config(server_block, name, address, port, cert, key, root, clients_only=False):
    """The server block for one host, listening on its own address only (a
    fault host may stand on the other)."""
    text = filled_server(server_block, name, cert, key, root)
    if clients_only:
        text = only_clients(text)
    text = re.sub(r"\n *listen \[::\]:443 [^\n]*", "", text)
    return text.replace("listen 443 ", f"listen {address}:{port} ")


def _listening():
    """{(IPv4 address, port)} of every TCP socket listening in this network
    namespace."""
    found = set()
    with open("/proc/net/tcp", encoding="ascii") as stream:
        for line in stream.readlines()[1:]:
            fields = line.split()
            if fields[3] != "0A":
                continue
            address, port = fields[1].split(":")
            octets = bytes.fromhex(address)[::-1]  # kept in the host's order
            found.add((".".join(str(octet) for octet in octets), int(port, 16)))
    return found


def read_access_log(path):
    """Each request of an access log, as a dict of ACCESS_LINE's groups."""
    with open(path, encoding="utf-8", errors="replace") as stream:
        return [match.groupdict() for match in map(ACCESS_LINE.match, stream.read().splitlines())
                if match]


class Nginx:
    """servers: [run.ServedHost], each with its root. One thread.
    logs: the folder of the hosts' logs (default: logs in work)."""

    def __init__(self, work, servers, token, clock=time.monotonic, logs=None):
        self.work = work
        self.token = token
        self.servers = servers
        self.clock = clock
        self.logs = logs or os.path.join(work, "logs")
        self.process = None
        self.started_at = None
        os.makedirs(work, exist_ok=True)
        os.makedirs(self.logs, exist_ok=True)

    def start(self):
        logs = self.logs
        shared, server_block = filled_template(self.token, logs)
        sites = [os.path.join(self.work, "shared.conf")]
        with open(sites[0], "w", encoding="utf-8") as stream:
            stream.write(shared)
        for server in self.servers:
            path = os.path.join(self.work, server.name + ".conf")
            with open(path, "w", encoding="utf-8") as stream:
                stream.write(site_config(server_block, server.host, server.address, server.port,
                                         server.cert, server.key, server.root,
                                         server.only_clients))
            sites.append(path)
        rates = [server.rate_bps for server in self.servers if server.rate_bps]
        limit = f"    limit_rate {min(rates)};\n" if rates else ""
        includes = "".join(f"    include {site};\n" for site in sites)
        conf = os.path.join(self.work, "nginx.conf")
        with open(conf, "w", encoding="utf-8") as stream:
            stream.write(f"""# Only the caller is mapped in the namespace (to root): workers stay root.
user root root;
worker_processes auto;
daemon off;
pid {self.work}/nginx.pid;
error_log {logs}/error.log;
events {{}}
http {{
    include /etc/nginx/mime.types;
    sendfile on;
    tcp_nopush on;
    keepalive_requests 100000;
    # As Debian's nginx.conf has it: the default format, which records the
    # User-Agent. The content host configuration must replace it.
    access_log {logs}/access.log;
{limit}    client_body_temp_path {self.work}/body;
    proxy_temp_path {self.work}/proxy;
    fastcgi_temp_path {self.work}/fastcgi;
    uwsgi_temp_path {self.work}/uwsgi;
    scgi_temp_path {self.work}/scgi;
{includes}}}
""")
        self.started_at = (time.time(), self.clock())
        self.process = subprocess.Popen(
            [NGINX, "-p", self.work, "-e", os.path.join(logs, "error.log"), "-c", conf],
            stdin=subprocess.DEVNULL)
        self._wait_listening()

    def _wait_listening(self):
        # By address and port: a fault host of the same run may already
        # listen on the same port at another address.
        deadline = time.monotonic() + STOP_WAIT_S
        wanted = {(server.address, server.port) for server in self.servers}
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                raise RuntimeError("nginx did not start: " + self.error_log())
            if wanted <= _listening():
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
            with open(os.path.join(self.logs, "error.log"), encoding="utf-8") as stream:
                return stream.read()[-2000:]
        except OSError:
            return "(no error log)"

    def log_files(self):
        """Every file the hosts logged to."""
        return [os.path.join(self.logs, name) for name in sorted(os.listdir(self.logs))]

    def events(self, names):
        """The requests served, as the fault host records them, with the
        body bytes sent and the connection's serial number. names: {host
        name a client asks for: the server's name in the run}."""
        events = []
        wall0, clock0 = self.started_at
        path = os.path.join(self.logs, ACCESS_LOG)
        if not os.path.exists(path):
            return events
        for line in read_access_log(path):
            end = clock0 + float(line["msec"]) - wall0
            events.append({"kind": "request", "host": names.get(line["host"], line["host"]),
                           "path": line["uri"], "status": int(line["status"]),
                           "token_ok": line["client"] == "1", "check": line["check"] == "1",
                           "time": end - float(line["took"]), "end": end,
                           "bytes_sent": int(line["sent"]),
                           "connection": int(line["connection"])})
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
        # A request logged as taking no time ends where it starts, and its
        # end sorts first: it was still in flight.
        most[host] = max(peak, 1)
    return most


def main(argv):
    """Writes filled_config to standard output (deploy/nginx/check-config.sh)."""
    parser = argparse.ArgumentParser(prog="python3 -m harness.nginx", description=main.__doc__)
    parser.add_argument("--template", default=TEMPLATE)
    for name in ("token", "logs", "host", "cert", "key", "root"):
        parser.add_argument("--" + name, required=True)
    parser.add_argument("--only-clients", action="store_true",
                        help="switch on the refusal of requests without the token")
    args = parser.parse_args(argv)
    try:
        text = filled_config(args.token, args.logs, args.host, args.cert, args.key, args.root,
                             args.template)
        if args.only_clients:
            text = only_clients(text)
    except (OSError, ValueError) as error:
        sys.exit(f"harness.nginx: {error}")
    sys.stdout.write(text)


if __name__ == "__main__":
    main(sys.argv[1:])
