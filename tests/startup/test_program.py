"""The shipped program, started with no network at all: it shows its window's
first text, then the failover's error, and exits with status 1."""

import os
import subprocess
import time

import pytest

from harness.window_trace import HANDED_OVER, applied_line, applied_texts

PROGRAM = os.environ["VQN_PROGRAM"]


def run_offline(lang, home, extra_env=None):
    env = {
        "PATH": "/usr/bin:/bin",
        "HOME": str(home),
        "LANG": lang,
        "LC_ALL": lang,
        "QT_QPA_PLATFORM": "offscreen",
    }
    env.update(extra_env or {})
    started = time.monotonic()
    # A private network namespace with nothing in it: no traffic can leave.
    result = subprocess.run(
        ["unshare", "-rn", "--", PROGRAM],
        env=env, capture_output=True, text=True, timeout=60,
    )
    return result, time.monotonic() - started


@pytest.mark.parametrize("lang, waiting", [
    ("en_US.UTF-8", "Waiting for data"),
    ("ru_RU.UTF-8", "Ожидание данных"),
])
def test_offline_start_shows_waiting_then_the_error(lang, waiting, tmp_path):
    result, elapsed = run_offline(lang, tmp_path)

    assert result.returncode == 1
    texts = applied_texts(result.stderr)
    assert texts[0] == waiting
    # The fallback host's failure is the one text shown after it.
    assert len(texts) == 2 and texts[1] != waiting
    assert elapsed >= 5.0

    # The window's construction trace comes first, in order.
    lines = result.stderr.splitlines()
    order = [
        "=== BootstrapFrame Constructor Started ===",
        "Setting up application icon...",
        "Window icon set successfully",
        "=== Setting up components ===",
        f"Label created with initial text: {waiting}",
        "Montserrat loaded: Montserrat",
        "Components setup completed",
        "Baseline alignment layout setup completed",
        "=== Constructor Completed ===",
        HANDED_OVER,
        applied_line(waiting),
    ]
    positions = [lines.index(line) for line in order]
    assert positions == sorted(positions)

    # Both hosts were tried, in order, and the token never shows.
    assert "[REQ 1] START GET https://" in result.stdout
    assert "[REQ 2] START GET https://" in result.stdout
    assert "UA=<hidden>" in result.stdout
    token = os.environ.get("VQN_CLIENT_TOKEN")
    if token:
        assert token not in result.stdout + result.stderr


def test_start_up_removes_the_launcher_file(tmp_path):
    launcher = tmp_path / "old-bootstrapper"
    launcher.write_text("previous program")
    result, _ = run_offline("C", tmp_path, {"VQN_BOOTSTRAPPER": str(launcher)})
    assert result.returncode == 1
    assert not launcher.exists()
