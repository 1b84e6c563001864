"""A local staging pair: a folder laid out as the content hosts serve it,
served on both content hosts under the build's own names, and a command run
where a client would see those hosts (scripts/stage.sh).

nginx with the project's configuration (deploy/nginx) serves the folder as
each host, inside a private user, mount and network namespace: the hosts
file sends the build's host names to 127.0.0.x, and the only certificate
authority trusted there is one made for the stage. The command runs there
with the build's programs first on PATH: `vellquarn-publish check`, the
bootstrapper (with a HOME of your choice), or a shell when none is given.
When it ends, nginx stops; the hosts' logs stay in a folder named at the
end. Nothing leaves loopback.

Exit status: the command's; 125 when the stage itself fails (usage, a folder
that is not laid out for the hosts, no private namespaces, nginx not
starting); 126 a command that cannot run, 127 one not found.
"""

import argparse
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

from harness.authority import make_pki
from harness.build import ROOT, Config
from harness.hosts import WebServerPlan, split_host, write_hosts_file
from harness.manifest import MANIFEST_PATH
from harness.namespace import content_hosts, isolate
from harness.nginx import ACCESS_LOG
from harness.program import in_namespace, namespace_environment, served_hosts
from harness.run import RunPlan

PROG = "stage"
FAILED = 125  # the stage's own failure, as env(1) and timeout(1) have it
CANNOT_RUN = 126
NOT_FOUND = 127
USAGE = ("scripts/stage.sh [--build DIR] [--fallback DIR] [--down primary|fallback] "
         "[--logs DIR] DIR [-- COMMAND...]")


class StageError(Exception):
    """The stage itself failed: one line, status FAILED."""


class _Parser(argparse.ArgumentParser):
    def error(self, message):
        self.print_usage(sys.stderr)
        print(f"{PROG}: {message}", file=sys.stderr)
        sys.exit(FAILED)


def parse_arguments(argv):
    """(options, command): the command is what follows "--" ([]: a shell)."""
    command = []
    if "--" in argv:
        at = argv.index("--")
        argv, command = argv[:at], argv[at + 1:]
    parser = _Parser(prog=PROG, usage=USAGE, description=__doc__.split("\n\n")[0],
                     epilog="\n\n".join(__doc__.split("\n\n")[1:]),
                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("folder", metavar="DIR",
                        help="the folder both hosts serve: launcher/launcher_runtime.json and "
                             "the objects (objects/ab/abcdef...) or files its URLs name")
    parser.add_argument("--build", metavar="DIR", default=os.path.join(ROOT, "build", "default"),
                        help="the build whose host names, token and programs are used "
                             "(default: %(default)s)")
    parser.add_argument("--fallback", metavar="DIR",
                        help="serve this folder on the fallback host instead (a release behind)")
    parser.add_argument("--down", choices=("primary", "fallback"),
                        help="nothing listens for this host (a client fails over)")
    parser.add_argument("--logs", metavar="DIR",
                        help="the folder of the hosts' logs (default: out/stage-<time>)")
    return parser.parse_args(argv), command


def served_folder(path):
    """path, absolute, once it holds the manifest where the hosts serve it."""
    if not os.path.isfile(os.path.join(path, MANIFEST_PATH.lstrip("/"))):
        raise StageError(f"{path}: no {MANIFEST_PATH.lstrip('/')} in it: give the folder the "
                         "hosts serve (see docs/publish.md)")
    return os.path.abspath(path)


def command_path(config):
    """PATH for the command: the build's programs and its xattr first."""
    folders = [os.path.dirname(program) for program in (config.program, config.publish) if program]
    folders += [config.xattr_dir, *os.environ.get("PATH", "/usr/bin:/bin").split(os.pathsep)]
    return os.pathsep.join(dict.fromkeys(folder for folder in folders if folder))


def command_environment(config):
    env = {**os.environ, "PATH": command_path(config)}
    # No display to show a window on: the bootstrapper runs without one.
    if not any(env.get(name) for name in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM")):
        env["QT_QPA_PLATFORM"] = "offscreen"
    return env


def check_namespaces():
    try:
        probe = subprocess.run(["unshare", "-rmn", "true"], capture_output=True, text=True)
        why = probe.stderr.strip() if probe.returncode else None
    except OSError as error:
        why = str(error)
    if why:
        raise StageError("no private namespaces (unshare -rmn): " + why)


def plan_of(args, command, config, work, logs):
    """The RunPlan handed to the inside: hosts, trust and the command."""
    primary = WebServerPlan(served_folder(args.folder))
    fallback = WebServerPlan(served_folder(args.fallback)) if args.fallback else primary
    names = [split_host(config.primary)[0], split_host(config.fallback)[0]]
    os.mkdir(os.path.join(work, "pki"))
    try:
        pki = make_pki(os.path.join(work, "pki"), names)
    except (OSError, subprocess.CalledProcessError) as error:
        raise StageError(f"cannot make the stage's certificate authority: {error}") from error
    served = served_hosts(config, pki, None if args.down == "primary" else primary,
                          None if args.down == "fallback" else fallback, work)
    shell = os.environ.get("SHELL") or "/bin/bash"
    program, *arguments = command or [shell]
    return RunPlan(program=program, arguments=arguments, env=command_environment(config),
                   cwd=os.getcwd(), time_limit_s=0, token=config.token,
                   hosts_file=write_hosts_file(os.path.join(work, "hosts"), config),
                   cert_dir=pki.trusted_store,
                   outer_mount_namespace=os.readlink("/proc/self/ns/mnt"), hosts=served,
                   driver_options={"nginx": os.path.join(work, "nginx"), "logs": logs,
                                   "ca": os.path.join(work, "pki", "trusted-ca.pem"),
                                   "shell": not command})


def say(text):
    print(f"{PROG}: {text}", file=sys.stderr, flush=True)


class _Forward:
    """While a child runs: Ctrl-C is the child's alone (it reaches the child
    from the terminal), SIGTERM and SIGHUP are passed on to it."""

    def __init__(self, process):
        self.process = process

    def __enter__(self):
        self.saved = {number: signal.signal(number, self._handle)
                      for number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)}
        return self

    def _handle(self, number, _frame):
        if number != signal.SIGINT and self.process.poll() is None:
            self.process.send_signal(number)

    def __exit__(self, *_):
        for number, handler in self.saved.items():
            signal.signal(number, handler)


def wait_for(process):
    with _Forward(process):
        status = process.wait()
    return 128 - status if status < 0 else status


def outside(argv):
    args, command = parse_arguments(argv)
    config = Config.of_build(os.path.abspath(args.build))
    for folder in filter(None, (args.folder, args.fallback)):
        served_folder(folder)
    check_namespaces()
    logs = os.path.abspath(args.logs or os.path.join(
        ROOT, "out", time.strftime("stage-%Y%m%d-%H%M%S")))
    work = tempfile.mkdtemp(prefix="vqn-stage-")
    try:
        os.makedirs(logs, exist_ok=True)
        plan = plan_of(args, command, config, work, logs)
        plan_file = os.path.join(work, "plan.json")
        plan.save(plan_file)
        driver = subprocess.Popen(in_namespace("-m", "harness.stage", "--inside", plan_file),
                                  env=namespace_environment())
        status = wait_for(driver)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    say(f"the hosts' logs are in {logs} ({ACCESS_LOG}: a line a request)")
    return status


def start_command(plan):
    try:
        return subprocess.Popen([plan.program, *plan.arguments], env=plan.env, cwd=plan.cwd)
    except FileNotFoundError:
        say(f"{plan.program}: command not found")
        return NOT_FOUND
    except OSError as error:
        say(f"{plan.program}: cannot run it: {error.strerror}")
        return CANNOT_RUN


def inside(plan_file):
    """In the namespace: the hosts up, the command run, the hosts stopped."""
    plan = RunPlan.load(plan_file)
    options = plan.driver_options
    isolate(plan.hosts_file, plan.cert_dir, plan.outer_mount_namespace)
    began = time.monotonic()
    with content_hosts(plan, lambda: time.monotonic() - began, options["nginx"],
                       options["logs"]):
        for host in plan.hosts:
            port = "" if host.port == 443 else f":{host.port}"
            say(f"{host.name} https://{host.host}{port} ({host.address}) serves {host.root}")
        if options["shell"]:
            say(f"the hosts' logs: {options['logs']}; trusted here only: {options['ca']}")
            say("the hosts stop when this shell ends")
        process = start_command(plan)
        return process if isinstance(process, int) else wait_for(process)


def main(argv):
    try:
        if argv[:1] == ["--inside"]:
            return inside(argv[1])
        return outside(argv)
    except StageError as error:
        say(str(error))
    except (RuntimeError, subprocess.CalledProcessError) as error:  # nginx, ip, mount
        say(str(error).strip())
    except KeyboardInterrupt:
        return 128 + signal.SIGINT
    except SystemExit as error:
        if isinstance(error.code, int):
            raise
        say(str(error.code))  # Config: a build that is missing
    return FAILED


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
