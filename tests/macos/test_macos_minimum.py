"""One minimum macOS in both places: a configure for macOS on Linux
(CMAKE_SYSTEM_NAME=Darwin, Zig's clang as the compiler, generation only)
compiles for the same version the Info.plist claims, from the compiler
checks of project() on, refuses an older deployment target, and the bundle
checker accepts its Info.plist; and the rule that picks the version, for
each Qt."""

import json
import os
import plistlib
import re
import subprocess
from pathlib import Path

import pytest

import check_bundle
import zig_toolchain
from bundles import make_bundle, qt_files, zig_environment

SOURCE_ROOT = Path(__file__).resolve().parents[2]
CMAKE = os.environ.get("VQN_CMAKE", "cmake")
QT5_DIR = os.environ.get("VQN_QT5_DIR", "")
CONFIGURE_TIME_LIMIT = 600  # seconds: a first configure tries the compiler many times
CXX_LIBRARY_MINIMUM = "10.15"  # std::filesystem in Apple's libc++
DEPLOYMENT_FLAG = re.compile(r"-mmacosx-version-min=([0-9.]+)")


class DarwinBuild:
    """A build folder configured for macOS, reconfigured as each test asks."""

    def __init__(self, folder):
        self.folder = folder / "build"
        compiler = folder / "zig-c++"
        self.calls = folder / "compiler-calls"  # every command line the compiler got
        compiler.write_text("#!/bin/sh\n"
                            f'printf "%s\\n" "$*" >> "{self.calls}"\n'
                            f'exec "{zig_toolchain.zig_program()}" c++ -target x86_64-macos "$@"\n')
        compiler.chmod(0o755)
        self.environment = zig_environment(folder)
        self.first = [
            "-G", "Ninja", "-DCMAKE_SYSTEM_NAME=Darwin", f"-DCMAKE_CXX_COMPILER={compiler}",
            "-DCMAKE_EXPORT_COMPILE_COMMANDS=ON", "-DVQN_BUILD_TESTS=OFF", "-DVQN_QT_MAJOR=5",
            f"-DQt5_DIR={QT5_DIR}", "-DOPENSSL_ROOT_DIR=/usr",
        ]

    def configure(self, *arguments):
        command = [CMAKE, "-S", str(SOURCE_ROOT), "-B", str(self.folder)]
        if not (self.folder / "CMakeCache.txt").exists():
            command += self.first
        return subprocess.run(command + list(arguments), env=self.environment,
                              capture_output=True, text=True, timeout=CONFIGURE_TIME_LIMIT)

    def deployment_targets(self):
        """Every deployment target on the product's compile commands."""
        entries = json.loads((self.folder / "compile_commands.json").read_text())
        found = set()
        for entry in entries:
            found.update(DEPLOYMENT_FLAG.findall(entry.get("command") or
                                                 " ".join(entry.get("arguments", []))))
        return found, len(entries)

    def info_plist(self):
        path = self.folder / "bin" / "vellquarn-bootstrapper.app" / "Contents" / "Info.plist"
        return path.read_bytes()


def darwin_build(folder):
    if not QT5_DIR:
        pytest.skip("a configure for macOS here needs the Debian Qt 5 (VQN_QT5_DIR): Qt 6's "
                    "own configuration asks for Apple's OpenGL framework")
    try:
        return DarwinBuild(folder)
    except zig_toolchain.ZigMissing as error:
        pytest.fail(str(error))


@pytest.fixture(scope="module")
def darwin(tmp_path_factory):
    return darwin_build(tmp_path_factory.mktemp("darwin"))


def test_project_checks_the_compiler_for_the_default_minimum(tmp_path):
    """CMake reads CMAKE_OSX_DEPLOYMENT_TARGET in project(): a default set
    after it would leave the compiler checks without one."""
    build = darwin_build(tmp_path)
    run = build.configure()
    assert run.returncode == 0, run.stderr
    checks = [line for line in build.calls.read_text().splitlines() if "CMakeFiles/cmTC_" in line]
    assert checks, "project() checked no compiler"
    assert all(DEPLOYMENT_FLAG.findall(line) == [CXX_LIBRARY_MINIMUM] for line in checks), checks


def test_an_older_deployment_target_stops_the_configure(darwin):
    run = darwin.configure("-DCMAKE_OSX_DEPLOYMENT_TARGET=10.14")
    assert run.returncode != 0
    message = " ".join(run.stderr.split())
    assert ("CMAKE_OSX_DEPLOYMENT_TARGET is 10.14, older than this build can run on: "
            f"macOS {CXX_LIBRARY_MINIMUM} or later") in message


@pytest.mark.parametrize("given, expected", [
    (None, CXX_LIBRARY_MINIMUM),  # Qt 5.15 allows 10.13; std::filesystem does not
    ("12.0", "12.0"),
])
def test_compiler_and_info_plist_name_one_version(darwin, given, expected, linker, tmp_path):
    argument = (f"-DCMAKE_OSX_DEPLOYMENT_TARGET={given}" if given
                else "-UCMAKE_OSX_DEPLOYMENT_TARGET")
    run = darwin.configure(argument)
    assert run.returncode == 0, run.stderr

    targets, units = darwin.deployment_targets()
    assert units > 0 and targets == {expected}
    info = plistlib.loads(darwin.info_plist())
    assert info["LSMinimumSystemVersion"] == expected

    # The Info.plist as generated, in a bundle with a program for that macOS.
    target = f"x86_64-macos.{expected}"
    program = linker.program(target)
    plugin = linker.library(target, "libqcocoa.dylib")
    bundle = make_bundle(tmp_path, darwin.info_plist(),
                         {f"MacOS/{info['CFBundleExecutable']}": program, **qt_files(plugin)})
    assert check_bundle.check(bundle) == []


def minimum_for(qt_version, deployment_target=None, tmp_path=None):
    """(status, output) of the minimum-version rule run alone with cmake -P,
    as on a Mac with that Qt, after project(). deployment_target: the one
    given, or ("default", version) for the default set before project()."""
    script = tmp_path / "probe.cmake"
    given = ""
    if isinstance(deployment_target, tuple):
        given = (f'set(CMAKE_OSX_DEPLOYMENT_TARGET "{deployment_target[1]}")\n'
                 f'set(VQN_DEPLOYMENT_TARGET_DEFAULT "{deployment_target[1]}")\n')
    elif deployment_target:
        given = f'set(CMAKE_OSX_DEPLOYMENT_TARGET "{deployment_target}")\n'
    script.write_text(f'set(APPLE 1)\nset(VQN_QT_VERSION "{qt_version}")\n{given}'
                      f'include("{SOURCE_ROOT}/cmake/MacosMinimum.cmake")\n'
                      'message("target ${CMAKE_OSX_DEPLOYMENT_TARGET}")\n')
    run = subprocess.run([CMAKE, "-P", str(script)], capture_output=True, text=True, timeout=60)
    return run.returncode, " ".join(run.stderr.split())


@pytest.mark.parametrize("qt, given, expected", [
    ("5.15.8", None, "target 10.15"),
    ("6.4.2", None, "target 10.15"),  # Qt 6.4 allows 10.14
    ("6.5.3", None, "target 11.0"),  # Qt's own minimum is the newer
    ("6.8.1", None, "target 12.0"),
    ("6.5.3", "13.0", "target 13.0"),
    ("6.5.3", "10.15", "older than this build can run on: macOS 11.0 or later"),
    ("6.8.1", ("default", "10.15"), "target 12.0"),  # the default before project() raised
])
def test_the_minimum_is_the_newer_of_qts_and_the_cxx_librarys(qt, given, expected, tmp_path):
    status, output = minimum_for(qt, given, tmp_path)
    assert expected in output
    assert (status == 0) == expected.startswith("target")
