#!/usr/bin/env python3
"""Photographs the status window of the real program showing a long error
text, wrapped to every line, into docs/window-error.png.

A local HTTPS content host (loopback only, private network namespace, the
end-to-end tests' harness) serves a manifest whose module image answers 404,
to a user whose home folder is /home/maria.petrova: the program shows "Network
error during file verification: " and the file's path. It runs on Xvfb at the design's
1920 x 1080.

  python3 scripts/demo/error_screenshot.py [--build-dir DIR] [OUTPUT.png]
"""

import argparse
import os
import shutil
import sys
import tempfile

from harness.authority import make_pki
from harness.build import Config
from harness.display import Display
from harness.hosts import HostPlan, split_host
from harness.manifest import file_path
from harness.program import Harness, Home
from harness.runtimes import sample_runtime

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))

# A home folder of ordinary depth, as a user has it.
USER_HOME = "/home/maria.petrova"


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build-dir", default=os.path.join(ROOT, "build", "default"))
    parser.add_argument("output", nargs="?", default=os.path.join(ROOT, "docs", "window-error.png"))
    args = parser.parse_args()
    config = Config.of_build(os.path.abspath(args.build_dir))
    work = tempfile.mkdtemp(prefix="vqn-error-shot-")
    try:
        os.makedirs(os.path.join(work, "pki"))
        names = sorted({split_host(config.primary)[0], split_host(config.fallback)[0]})
        harness = Harness(config, make_pki(os.path.join(work, "pki"), names),
                          os.path.join(work, "runs"))
        home = Home(os.path.join(work, "home"))
        os.makedirs(home.home)
        primary = HostPlan().serve_runtime(sample_runtime(home), config.primary)
        primary.status(file_path("lib/modules"), 404)
        shots = os.path.join(work, "shots")
        os.makedirs(shots)
        with Display(work, force_xvfb=True) as screen:
            run = harness.run(home, primary, HostPlan(),
                              extra_env={"QT_QPA_PLATFORM": "xcb", "LC_ALL": "C.UTF-8",
                                         "HOME": USER_HOME, **screen.env},
                              driver=os.path.join(HERE, "window_driver.py"),
                              # An empty /home of its own, in the run's namespace only.
                              extra_plan={"tmpfs": [["/home", "1m"]],
                                          "driver_options": {"screenshots": {
                                              "folder": shots, "prefix": "error-"}}})
        taken = [name for name in sorted(os.listdir(shots)) if name.endswith("-status.png")]
        if run.exit_code != 1 or not taken:
            sys.exit("error_screenshot: the error was not photographed\n" + run.describe())
        shutil.copy(os.path.join(shots, taken[-1]), args.output)
        print(f"error_screenshot: wrote {args.output} ({run.texts()[-1]})")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
