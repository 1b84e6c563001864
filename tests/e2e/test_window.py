"""The real window on an X server (Xvfb), where what matters is what a person
sees: a long error text wraps into a window that holds every line, and
closing the window ends the program at once."""

import math
import os
import re
from types import SimpleNamespace

import pytest

from harness import texts
from harness.display import Display
from harness.hosts import HostPlan
from harness.manifest import MANIFEST_PATH, file_path
from harness.program import Home
from harness.runtimes import sample_runtime
from scenarios import scenario, uses

MODULES = "lib/modules"
# A folder name wider than the label, with nowhere to break but anywhere.
LONG_WORD = "vellquarn_runtime_installation_for_the_whole_design_team_2026"
MARGIN = 16  # design scale: the Xvfb screen is 1920 x 1080
LEAST_WRAPPED_HEIGHT = 72

LABEL = re.compile(r"label FINAL: pos\((-?\d+),(-?\d+)\) size\((\d+)x(\d+)\)$")
SPINNER = re.compile(r"spinner moved to Y: (-?\d+) \(center: (-?\d+)\)$")
FINAL = re.compile(r"Final window size: (\d+)x(\d+)$")
ADVANCE = re.compile(r"Actual text width in pixels: (\d+)$")


def on_screen(e2e, home, primary, fallback, env, extra_plan=None):
    """One run of the program in a real window on a screen of its own."""
    with Display(home.home, force_xvfb=True) as screen:
        return e2e.run(home, primary, fallback, extra_plan=extra_plan,
                       extra_env={"QT_QPA_PLATFORM": "xcb", **screen.env, **env})


def sizing_blocks(run):
    """What each adjustSizeToContent reported, in order."""
    blocks = []
    for _, line in run.stderr:
        if line == "=== adjustSizeToContent ===":
            blocks.append({})
        for key, pattern in (("advance", ADVANCE), ("label", LABEL), ("spinner", SPINNER),
                             ("window", FINAL)):
            match = pattern.match(line)
            if match and blocks:
                blocks[-1][key] = tuple(map(int, match.groups()))
    return blocks


# --- Long error texts -------------------------------------------------------------

ERRORS = {
    "English": ("C.UTF-8", lambda plan: plan.status(file_path(MODULES), 404),
                texts.network_error),
    "Russian": ("ru_RU.UTF-8", lambda plan: plan.serve(file_path(MODULES), b"tampered"),
                lambda path: texts.damaged(path, "ru")),
}


def wrapped_error(language):
    locale, fault, _ = ERRORS[language]

    def run(e2e):
        base = e2e.new_home("wrapped")
        home = Home(os.path.join(base.home, "Documents and Settings", LONG_WORD))
        os.makedirs(home.home)
        primary = fault(HostPlan().serve_runtime(sample_runtime(home), e2e.config.primary))
        result = on_screen(e2e, home, primary, HostPlan(), {"LANG": locale, "LC_ALL": locale})
        return SimpleNamespace(home=home, run=result)
    run.__name__ = "wrapped_error_" + language
    return scenario(seconds=8)(run)


WRAPPED = {language: wrapped_error(language) for language in ERRORS}


@pytest.mark.parametrize("language", [pytest.param(language, marks=uses(WRAPPED[language]),
                                                   id=language) for language in ERRORS])
def test_a_long_error_text_is_shown_whole(outcome, language):
    run = outcome.run
    assert run.exit_code == 1, run.describe()
    assert run.texts()[-1] == ERRORS[language][2](outcome.home.path(MODULES)), run.describe()

    first, last = sizing_blocks(run)[0], sizing_blocks(run)[-1]
    line_height = first["label"][3]  # the first text takes one line
    _, label_y, label_width, label_height = last["label"]
    width, height = last["window"]
    assert last["advance"][0] > label_width, "the text wraps"
    # Never fewer lines than the text's width needs at the label's width.
    lines = math.ceil(last["advance"][0] / label_width)
    assert lines >= 4
    assert label_height >= lines * line_height, (lines, line_height, last)
    assert height == max(LEAST_WRAPPED_HEIGHT, label_height + 2 * MARGIN), last
    assert label_y + label_height <= height - MARGIN, "the window holds the label"
    assert width == 470
    assert last["spinner"][1] == height // 2, "the spinner is centred on the real height"


# --- Closing the window --------------------------------------------------------------

@scenario(seconds=6)
def closed_while_waiting(e2e):
    home = e2e.new_home("closed")
    marker = os.path.join(home.home, "exit-handlers-ran")
    env = {"LD_PRELOAD": e2e.config.exit_marker, "VQN_EXIT_MARKER": marker,
           # The marker library is not instrumented; under AddressSanitizer
           # the preload would otherwise be refused.
           "ASAN_OPTIONS": "verify_asan_link_order=0"}
    run = on_screen(e2e, home, HostPlan().stall(MANIFEST_PATH), HostPlan().stall(MANIFEST_PATH),
                    env, extra_plan={"close_window": True})
    return SimpleNamespace(run=run, exit_handlers_ran=os.path.exists(marker))


@uses(closed_while_waiting)
def test_closing_the_window_ends_the_program_at_once(outcome):
    run = outcome.run
    assert run.closed is not None, "the window was never shown"
    assert not run.hung and run.exit_code == 0, run.describe()
    assert run.exit_time - run.closed < 5, run.describe()
    assert run.texts() == ["Waiting for data"], "no error is shown"
    # The worker thread is still waiting for the manifest: nothing may be
    # torn down under it.
    assert not outcome.exit_handlers_ran
