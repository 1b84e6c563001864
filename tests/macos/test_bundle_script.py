"""scripts/macos/bundle.sh cannot run here: what Linux can check of it."""

import shutil
import subprocess
from pathlib import Path

import pytest

SCRIPT = Path(__file__).resolve().parents[2] / "scripts" / "macos" / "bundle.sh"


def run(*arguments):
    return subprocess.run(["bash", str(SCRIPT), *arguments], capture_output=True, text=True,
                          timeout=60)


@pytest.mark.skipif(shutil.which("shellcheck") is None, reason="shellcheck is not installed")
def test_shellcheck_finds_nothing():
    result = subprocess.run(["shellcheck", str(SCRIPT)], capture_output=True, text=True,
                            timeout=60)
    assert result.returncode == 0, result.stdout


def test_help_names_every_option_and_setting():
    result = run("--help")
    assert result.returncode == 0 and result.stderr == ""
    for word in ("--qt", "--openssl", "--build", "--out", "VQN_SIGN_IDENTITY",
                 "VQN_NOTARY_PROFILE", "Exit status"):
        assert word in result.stdout


@pytest.mark.parametrize("arguments, message", [
    (["--qt", "/opt/qt"], "runs on macOS only"),
    (["--frobnicate"], "unknown argument '--frobnicate'"),
    (["--qt"], "--qt needs a folder"),
])
def test_refusals_are_one_line_with_status_2(arguments, message):
    result = run(*arguments)
    assert result.returncode == 2 and result.stdout == ""
    lines = result.stderr.splitlines()
    assert len(lines) == 1 and lines[0].startswith("bundle.sh: ") and message in lines[0]
