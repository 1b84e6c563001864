"""The X display the program's real window appears on (the demo's, the
window tests', scripts/screenshot.sh's), and photographs of the window.

The program runs in a private network namespace, so it reaches the X server
through the server's socket file under /tmp/.X11-unix, which every namespace
shares (X's abstract sockets and TCP do not cross into it). The user's
display is used when $DISPLAY names a local one; otherwise the demo starts
Xvfb (with xcompmgr, when present, so that the window's translucent corners
show).
"""

import argparse
import contextlib
import ctypes
import functools
import os
import re
import shutil
import subprocess
import sys
import time
from dataclasses import dataclass

from harness.window_trace import applied_texts

WINDOW_TITLE = "Vellquarn"
APPEAR_LIMIT_S = 10
SETTLE_S = 1  # the first frames painted and composited
LOCAL_DISPLAY = re.compile(r"^(unix)?:(\d+)(\.\d+)?$")


class Display:
    """Opens the display on entry and stops whatever it started on exit."""

    def __init__(self, log_folder, force_xvfb=False):
        self.log_folder = log_folder
        self.force_xvfb = force_xvfb
        self.env = {}
        self.description = ""
        self._processes = []

    def __enter__(self):
        reason = self._unusable_user_display()
        if reason is None:
            self.env = {"DISPLAY": os.environ["DISPLAY"]}
            authority = os.environ.get("XAUTHORITY") or os.path.expanduser("~/.Xauthority")
            if os.path.isfile(authority):
                self.env["XAUTHORITY"] = authority
            self.description = "your display " + os.environ["DISPLAY"]
        else:
            self._start_xvfb()
            self.description = f"Xvfb {self.env['DISPLAY']} ({reason})"
        return self

    def __exit__(self, *_):
        for process in reversed(self._processes):
            _stop(process)
        self._processes.clear()

    def _unusable_user_display(self):
        if self.force_xvfb:
            return "asked for"
        display = os.environ.get("DISPLAY", "")
        if not display:
            return "no $DISPLAY"
        match = LOCAL_DISPLAY.match(display)
        if not match or not os.path.exists(f"/tmp/.X11-unix/X{match.group(2)}"):
            return f"$DISPLAY={display} is not a local X server socket"
        return None

    def _start_xvfb(self):
        # A design-sized screen: the window comes out at its design metrics.
        process, display = start_xvfb("1920x1080", self.log_folder)
        self._processes.append(process)
        self.env = {"DISPLAY": display}
        if shutil.which("xcompmgr") is None:
            return
        with open(os.path.join(self.log_folder, "xcompmgr.log"), "wb") as log:
            self._processes.append(subprocess.Popen(
                ["xcompmgr"], env={**os.environ, **self.env}, stdout=log, stderr=log,
                stdin=subprocess.DEVNULL))


def _stop(process):
    process.terminate()
    try:
        process.wait(timeout=5)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


def start_xvfb(size, log_folder, extra_arguments=()):
    """An Xvfb screen of size ("WxH"): (its process, its display name)."""
    read_end, write_end = os.pipe()
    log = os.path.join(log_folder, "xvfb.log")
    with open(log, "wb") as stream:
        process = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", size + "x24",
             "-nolisten", "tcp", *extra_arguments],
            pass_fds=[write_end], stdout=stream, stderr=stream, stdin=subprocess.DEVNULL)
    os.close(write_end)
    with os.fdopen(read_end) as stream:
        number = stream.readline().strip()
    if not number:
        process.kill()
        process.wait()
        raise RuntimeError("Xvfb did not start; see " + log)
    return process, ":" + number


@dataclass
class Window:
    """The program's window as the X server has it."""
    id: int
    geometry: str  # "WxH+X+Y"


def find_window(env):
    """The program's window once it is viewable, else None."""
    info = subprocess.run(["xwininfo", "-name", WINDOW_TITLE], env=env, capture_output=True,
                          text=True)
    if info.returncode != 0 or "IsViewable" not in info.stdout:
        return None
    values = {}
    for key, pattern in (("id", r"Window id: (0x[0-9a-f]+)"),
                         ("x", r"Absolute upper-left X:\s+(-?\d+)"),
                         ("y", r"Absolute upper-left Y:\s+(-?\d+)"),
                         ("w", r"^\s*Width:\s+(\d+)"), ("h", r"^\s*Height:\s+(\d+)")):
        match = re.search(pattern, info.stdout, re.MULTILINE)
        if not match:
            return None
        values[key] = match.group(1)
    return Window(int(values.pop("id"), 16), "{w}x{h}+{x}+{y}".format(**values))


def photograph_window(env, output):
    """Photographs the screen and crops it to the window (so that the
    composited, translucent corners show): the Window photographed, None if
    there was none."""
    window = find_window(env)
    if window is None:
        return None
    screen = output + ".screen.png"
    try:
        subprocess.run(["import", "-window", "root", screen], env=env, check=True,
                       capture_output=True)
        subprocess.run(["convert", screen, "-crop", window.geometry, "+repage", output],
                       check=True, capture_output=True)
    except subprocess.CalledProcessError:
        return None
    finally:
        if os.path.exists(screen):
            os.remove(screen)
    return window


class _ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong),
                ("message_type", ctypes.c_ulong), ("format", ctypes.c_int),
                ("data", ctypes.c_long * 5)]


class _Event(ctypes.Union):
    _fields_ = [("message", _ClientMessage), ("pad", ctypes.c_long * 24)]


# Xlib's default handler ends the process on any error, such as BadWindow
# for a window that went away after it was found: every error is counted
# here instead, and the caller decides.
_ERROR_HANDLER = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)
_x_errors = []


@_ERROR_HANDLER
def _count_x_error(_display, _event):
    _x_errors.append(1)
    return 0


@functools.lru_cache(maxsize=None)
def _x11():
    """libX11, with the signatures of the calls made here."""
    x11 = ctypes.CDLL("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XDefaultRootWindow.restype = ctypes.c_ulong
    x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XChangeProperty.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong,
                                    ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_char_p,
                                    ctypes.c_int]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                               ctypes.POINTER(_Event)]
    x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    x11.XSetErrorHandler.restype = ctypes.c_void_p
    x11.XSetErrorHandler.argtypes = [_ERROR_HANDLER]
    x11.XSetErrorHandler(_count_x_error)
    return x11


@contextlib.contextmanager
def _connection(display):
    """(libX11, a connection to display), the requests made flushed to the
    server before it closes."""
    x11 = _x11()
    connection = x11.XOpenDisplay(display.encode())
    if not connection:
        raise RuntimeError("cannot open display " + display)
    try:
        yield x11, connection
        x11.XSync(connection, 0)
    finally:
        x11.XCloseDisplay(connection)


def set_root_resources(display, text):
    """Sets the root window's RESOURCE_MANAGER, as xrdb does."""
    with _connection(display) as (x11, connection):
        data = text.encode()
        string_atom = 31  # XA_STRING
        x11.XChangeProperty(connection, x11.XDefaultRootWindow(connection),
                            x11.XInternAtom(connection, b"RESOURCE_MANAGER", 0), string_atom,
                            8, 0, data, len(data))  # PropModeReplace


def close_window(env, window):
    """Asks the window to close as a window manager's close button does
    (WM_DELETE_WINDOW). False when the server refused (the window is gone)."""
    errors = len(_x_errors)
    with _connection(env["DISPLAY"]) as (x11, connection):
        event = _Event()
        event.message.type = 33  # ClientMessage
        event.message.window = window.id
        event.message.message_type = x11.XInternAtom(connection, b"WM_PROTOCOLS", 0)
        event.message.format = 32
        event.message.data[0] = x11.XInternAtom(connection, b"WM_DELETE_WINDOW", 0)
        event.message.data[1] = 0  # CurrentTime
        x11.XSendEvent(connection, window.id, 0, 0, ctypes.byref(event))
    return len(_x_errors) == errors


def photograph_program(command, output, log_folder, only_text=None):
    """Starts command on an Xvfb screen of its own and photographs its
    window once shown; only_text: the one text the window may have applied
    by then. The window's geometry; RuntimeError if it did not appear or
    showed something else."""
    with Display(log_folder, force_xvfb=True) as screen:
        with open(os.path.join(log_folder, "program.out"), "wb") as out, \
                open(os.path.join(log_folder, "program.err"), "wb") as err:
            program = subprocess.Popen(command, env={**os.environ, **screen.env},
                                       stdin=subprocess.DEVNULL, stdout=out, stderr=err)
        try:
            return _photograph_when_shown(screen.env, output, log_folder, only_text)
        finally:
            _stop(program)


def _photograph_when_shown(env, output, log_folder, only_text):
    deadline = time.monotonic() + APPEAR_LIMIT_S
    while find_window(env) is None:
        if time.monotonic() > deadline:
            raise RuntimeError("the window did not appear\n" + _tail(log_folder))
        time.sleep(0.1)
    time.sleep(SETTLE_S)
    window = photograph_window(env, output)
    if window is None:
        raise RuntimeError("the window could not be photographed\n" + _tail(log_folder))
    if only_text is not None:
        with open(os.path.join(log_folder, "program.err"), encoding="utf-8",
                  errors="replace") as stream:
            shown = applied_texts(stream.read())
        if not shown or any(text != only_text for text in shown):
            raise RuntimeError(f"the window no longer showed {only_text!r}: {shown}")
    return window.geometry


def _tail(log_folder):
    with open(os.path.join(log_folder, "program.err"), encoding="utf-8",
              errors="replace") as stream:
        return "\n".join(stream.read().splitlines()[-20:])


def main(argv):
    """Starts COMMAND on an Xvfb screen of its own, photographs its window
    into OUTPUT and prints the window's geometry (scripts/screenshot.sh)."""
    parser = argparse.ArgumentParser(prog="python3 -m harness.display", description=main.__doc__)
    parser.add_argument("--only-text", help="the one text the window may have applied")
    parser.add_argument("output", metavar="OUTPUT")
    parser.add_argument("log_folder", metavar="LOG_FOLDER",
                        help="where the X server's and the program's logs go")
    parser.add_argument("command", metavar="COMMAND", nargs=argparse.REMAINDER)
    args = parser.parse_args(argv)
    if not args.command:
        parser.error("no command")
    try:
        print(photograph_program(args.command, args.output, args.log_folder, args.only_text))
    except (OSError, RuntimeError) as error:
        sys.exit(f"harness.display: {error}")


if __name__ == "__main__":
    main(sys.argv[1:])
