"""The fault host: an HTTPS content host for the end-to-end runs that can
misbehave on purpose.

Each path answers as its route says:
  {"action": "serve", "file": PATH}                 200 with the file's bytes
  {"action": "serve", "file": PATH, "delay_s": 0.01} the same, after a pause
  {"action": "serve", "file": PATH, "rate_bps": 8000000}  the same, paced
  {"action": "serve", "file": PATH, "close": true}  the same, then the connection is dropped
                                                    although the answer promised to keep it
  {"action": "serve", "file": PATH, "headers": {"Content-Encoding": "gzip"}}
                                                    the same, with those headers too
  {"action": "status", "status": 404}               that status, a short body
  {"action": "redirect", "status": 301, "location": URL}
  {"action": "stall"}                               read the request, never answer
  {"action": "stall_midway", "file": PATH}          headers and half the body, then nothing
  {"action": "trickle", "file": PATH}               headers, then one byte every 2 s (with
                                                    "at": that many bytes at once first)
  {"action": "reset_midway", "file": PATH}          headers and half the body, then a reset
  {"action": "short_body", "file": PATH}            headers and half the body, then a clean close
  {"action": "pause", "file": PATH, "pause_s": 2}   headers and half the body, a pause, the rest
  {"action": "wrong_length", "file": PATH, "length": N}  the whole body, Content-Length N (fewer)
The midway actions and "pause" take "at": the byte where they strike
(default: half the body). Paths are matched once percent-decoded, as a web
server maps them to its files. Unknown paths answer 404. A request whose
User-Agent is not the client token answers 403. Every request and every
failed TLS handshake is recorded, and so is the largest number of requests
answered at the same time. handshake_delay_s holds every new connection
that long before its TLS handshake (each recorded as "slow-handshake").
"""

import http.server
import socket
import ssl
import struct
import threading
import time
import urllib.parse


class FaultHost:
    def __init__(self, name, address, port, certfile, keyfile, token, routes, clock,
                 nodelay=False, handshake_delay_s=0):
        """nodelay: send without Nagle's algorithm (see _Handler.setup)."""
        self.name = name
        self.nodelay = nodelay
        self.handshake_delay_s = handshake_delay_s
        self.token = token
        self.routes = {urllib.parse.unquote(path): route for path, route in routes.items()}
        self.clock = clock
        self.events = []
        self.in_flight = 0
        self.most_in_flight = 0
        self._lock = threading.Lock()
        self._stopping = threading.Event()
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(certfile, keyfile)
        self._server = _Server((address, port), _Handler, self, context)
        self._thread = threading.Thread(target=self._server.serve_forever, daemon=True)

    def start(self):
        self._thread.start()

    def stop(self):
        self._stopping.set()
        self._server.shutdown()
        self._server.server_close()

    def record(self, **event):
        event["host"] = self.name
        event["time"] = self.clock()
        with self._lock:
            self.events.append(event)

    def enter(self):
        with self._lock:
            self.in_flight += 1
            self.most_in_flight = max(self.most_in_flight, self.in_flight)

    def leave(self):
        with self._lock:
            self.in_flight -= 1

    def wait_stopping(self, seconds):
        return self._stopping.wait(seconds)

    def stall(self):
        # Long enough for any client limit, short enough to end with the run.
        self._stopping.wait(120)


class _Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, address, handler, host, context):
        self.host = host
        self.context = context
        super().__init__(address, handler)

    def handle_error(self, request, client_address):
        pass  # failed handshakes and dropped clients are recorded, not printed


class _Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    timeout = 150

    def setup(self):
        # The handshake runs here, on the connection's own thread, so that a
        # client that stalls or refuses it never holds up the others.
        self.request.settimeout(self.timeout)
        # Headers and body go out in two writes: with Nagle's algorithm the
        # body waits for the client's delayed acknowledgement (up to 40 ms a
        # response), which a benchmark would time instead of its clients.
        self.disable_nagle_algorithm = self.server.host.nodelay
        if self.server.host.handshake_delay_s:
            self.server.host.record(kind="slow-handshake")
            self.server.host.wait_stopping(self.server.host.handshake_delay_s)
        try:
            self.request = self.server.context.wrap_socket(self.request, server_side=True)
        except (ssl.SSLError, OSError) as error:
            self.server.host.record(kind="tls-failure", error=str(error))
            raise
        super().setup()

    def log_message(self, format, *args):
        pass

    def do_GET(self):
        self.server.host.enter()
        try:
            self._get()
        finally:
            self.server.host.leave()

    def _get(self):
        host = self.server.host
        token_ok = self.headers.get("User-Agent") == host.token
        route = host.routes.get(urllib.parse.unquote(self.path))
        action = route["action"] if route else "missing"
        host.record(kind="request", path=self.path, token_ok=token_ok, action=action,
                    accept_encoding=self.headers.get("Accept-Encoding"))
        if not token_ok:
            self._answer(403, b"unknown client")
        elif route is None:
            self._answer(404, b"no such file")
        elif action == "serve":
            time.sleep(route.get("delay_s", 0))
            self._answer(200, _read(route["file"]), route.get("headers"),
                         rate_bps=route.get("rate_bps"))
            if route.get("close"):
                # Dropped without a "Connection: close": the client learns
                # only when it next uses the connection.
                self.close_connection = True
        elif action == "status":
            self._answer(route["status"], b"status body")
        elif action == "redirect":
            self._answer(route["status"], b"moved", {"Location": route["location"]})
        elif action == "stall":
            host.stall()
            self.close_connection = True
        elif action == "stall_midway":
            body = _read(route["file"])
            self.send_response(200)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body[: route.get("at", len(body) // 2)])
            self.wfile.flush()
            host.stall()
            self.close_connection = True
        elif action == "pause":
            body = _read(route["file"])
            at = route.get("at", len(body) // 2)
            self.send_response(200)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body[:at])
            self.wfile.flush()
            if not host.wait_stopping(route["pause_s"]):
                self.wfile.write(body[at:])
        elif action == "wrong_length":
            # The surplus stays on the connection, where the client may read
            # it as the start of its next answer.
            self._answer(200, _read(route["file"]), length=route["length"])
        elif action in ("trickle", "reset_midway", "short_body"):
            self._misbehave(action, _read(route["file"]), route.get("at"))
        else:
            raise ValueError("unknown action " + action)

    def _misbehave(self, action, body, at=None):
        if at is None:  # a trickle from the first byte, the others half-way
            at = 0 if action == "trickle" else len(body) // 2
        self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.close_connection = True
        if action == "trickle":
            self.wfile.write(body[:at])
            self.wfile.flush()
            for byte in body[at:]:
                self.wfile.write(bytes([byte]))
                self.wfile.flush()
                if self.server.host.wait_stopping(2):
                    return
            return
        self.wfile.write(body[:at])
        self.wfile.flush()
        if action == "reset_midway":
            # Linger 0: the close (once its files are closed too) sends a
            # reset instead of an orderly end.
            self.request.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            self.wfile.close()
            self.rfile.close()
            self.request.close()

    def _answer(self, status, body, headers=None, rate_bps=None, length=None):
        """length: the Content-Length to claim (default: the body's)."""
        self.send_response(status)
        for name, value in (headers or {}).items():
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body) if length is None else length))
        self.end_headers()
        if not rate_bps:
            self.wfile.write(body)
            return
        # Paced against the clock, so that slow writes do not add up.
        chunk = 64 * 1024
        began = time.monotonic()
        for offset in range(0, len(body), chunk):
            ahead = offset / rate_bps - (time.monotonic() - began)
            if ahead > 0:
                time.sleep(ahead)
            self.wfile.write(body[offset:offset + chunk])


def _read(path):
    with open(path, "rb") as stream:
        return stream.read()
