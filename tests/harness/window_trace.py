"""The window's trace on standard error: the line the reporting thread
writes as it hands a text over, and the line the window writes as it
applies one. Every reader of a run's window takes its texts from here."""

import re

HANDED_OVER = ">>> UPDATE called <<<"
_APPLIED = re.compile(r"^>>> Setting new text: '(.*)'$")


def applied_line(text):
    """The line the window writes as it applies text."""
    return f">>> Setting new text: '{text}'"


def applied_text(line):
    """The text the window applied, if line says it did, else None."""
    match = _APPLIED.match(line)
    return match.group(1) if match else None


def applied_texts(lines):
    """Every text applied, in order, from lines (strings, or text output)."""
    if isinstance(lines, str):
        lines = lines.splitlines()
    return [text for text in map(applied_text, lines) if text is not None]
