"""The scenario registry of the end-to-end tests: a scenario runs the program
one or more times and returns what its tests check; conftest.py starts every
scenario the selected tests need at once."""

import pytest

SCENARIOS = {}


def scenario(seconds):
    """Registers a scenario: a function of the harness that runs the program
    one or more times and returns what the tests check. seconds is its
    expected duration; the longest start first."""
    def register(function):
        SCENARIOS[function.__name__] = (function, seconds)
        return function
    return register


def uses(function):
    """Marks a test as checking what the scenario function returned."""
    return pytest.mark.scenario(function.__name__)


def case(name, function, smoke=()):
    """A parameter of a test over scenarios: name, checking function's result;
    one of the quick tier's cases when name is in smoke."""
    marks = [uses(function)] + ([pytest.mark.smoke] if name in smoke else [])
    return pytest.param(name, marks=marks, id=name)
