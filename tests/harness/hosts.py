"""The content hosts of a run: their names and addresses in the run's hosts
file, and what each one answers (a plan that the fault host serves)."""

import os
import tempfile

from harness.manifest import MANIFEST_PATH, file_path, md5

# The primary host's name resolves to PRIMARY_ADDRESS, the fallback's to
# FALLBACK_ADDRESS (unless both names are one).
PRIMARY_ADDRESS = "127.0.0.2"
FALLBACK_ADDRESS = "127.0.0.3"


def split_host(host):
    name, _, port = host.partition(":")
    return name, int(port) if port else 443


def addresses(config):
    """{host name: loopback address} for the build's two content hosts."""
    names = {split_host(config.primary)[0]: PRIMARY_ADDRESS}
    names.setdefault(split_host(config.fallback)[0], FALLBACK_ADDRESS)
    return names


def write_hosts_file(path, config):
    """A hosts file that sends the content hosts' names to loopback."""
    with open(path, "w", encoding="ascii") as stream:
        stream.write("127.0.0.1 localhost\n")
        stream.writelines(f"{address} {name}\n" for name, address in addresses(config).items())
    return path


class HostPlan:
    """What one content host answers. listening=False: nothing on its port.
    handshake_delay_s: each new connection waits that long for its handshake."""

    def __init__(self, listening=True, trusted=True, faulty=None, handshake_delay_s=0):
        self.listening = listening
        self.trusted = trusted
        self.faulty = faulty  # a name of Pki.faulty: that certificate instead
        self.handshake_delay_s = handshake_delay_s
        self.routes = {}
        self._bodies = {}

    def serve(self, path, body, delay_s=0, rate_bps=None, headers=None):
        """rate_bps: send at most that many bytes per second (default: at once);
        headers: more headers of the answer ({"Content-Encoding": "gzip"})."""
        self._bodies[path] = body
        self.routes[path] = {"action": "serve", "delay_s": delay_s}
        if rate_bps:
            self.routes[path]["rate_bps"] = rate_bps
        if headers:
            self.routes[path]["headers"] = headers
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
        """action: "trickle", "reset_midway" or "short_body" (see fault_host.py)."""
        self._bodies[path] = body
        self.routes[path] = {"action": action}
        return self

    def fault(self, path, action, body=None, **options):
        """Any action of the fault host with its options (see fault_host.py),
        answering from body where the action sends one."""
        if body is not None:
            self._bodies[path] = body
        self.routes[path] = {"action": action, **options}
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


class WebServerPlan:
    """A content host that is nginx with the project's configuration, serving
    the folder root (launcher/launcher_runtime.json and the files)."""

    def __init__(self, root, trusted=True, rate_bps=None, only_clients=False):
        """rate_bps: at most that many bytes per second a connection;
        only_clients: the configuration's optional refusal of every request
        without the client token switched on."""
        self.root = root
        self.trusted = trusted
        self.rate_bps = rate_bps
        self.only_clients = only_clients
        self.listening = True
        self.faulty = None
