"""The README's install recipes as written, run against a build tree.

A recipe is the sh blocks between `<!-- recipe: NAME -->` and
`<!-- end of recipe -->`: one command a line (a trailing backslash joins the
next), comments dropped. Run, each line goes to bash from the checkout's top
as it stands, with every `build/<preset>` folder in it replaced by the tree
under test; a `cmake --preset NAME` line configures a fresh folder given
with -B instead, so that nothing reconfigures the tree under test."""

import json
import os
import re
import shlex
import subprocess

from harness.build import ROOT

README = os.path.join(ROOT, "README.md")
LIMIT = 240  # seconds a line may take; the tree is built already

_RECIPE = re.compile(r"<!-- recipe: (\S+) -->\n(.*?)<!-- end of recipe -->", re.S)
_BLOCK = re.compile(r"^```sh\n(.*?)^```", re.S | re.M)
_COMMENT = re.compile(r"(^|\s)#.*")
_FOLDER = re.compile(r"(?<![\w./-])build/([\w-]+)(?=/|\s|$)")
_CONFIGURE = re.compile(r"cmake --preset (\S+)")


def recipes(path=README):
    """{name: [command line, ...]} of every recipe in the file."""
    with open(path, encoding="utf-8") as stream:
        text = stream.read()
    found = {}
    for name, body in _RECIPE.findall(text):
        lines = []
        for block in _BLOCK.findall(body):
            for line in block.replace("\\\n", " ").splitlines():
                line = _COMMENT.sub("", line).strip()
                if line:
                    lines.append(line)
        found[name] = lines
    return found


def folders(line):
    """The presets whose build/<preset> folders the line names."""
    return _FOLDER.findall(line)


def configured_preset(line):
    """NAME when the line is `cmake --preset NAME`, else None."""
    match = _CONFIGURE.fullmatch(line)
    return match.group(1) if match else None


def build_facts(tree):
    with open(os.path.join(tree, "build-facts.json"), encoding="utf-8") as stream:
        return json.load(stream)


def run(line, tree, fresh=None, env=None, prefix=()):
    """Runs a recipe's line: a configure into the fresh folder, anything else
    against the tree. prefix: words the command runs under (a namespace)."""
    if configured_preset(line):
        assert fresh, f"{line}: a configure needs a fresh folder"
        line += " -B " + shlex.quote(fresh)
    else:
        # A build preset would reach build/<preset> itself, not the tree.
        assert "--preset" not in line, f"{line}: name the build folder"
        line = _FOLDER.sub(lambda _: shlex.quote(tree), line)
    return subprocess.run([*prefix, "bash", "-euo", "pipefail", "-c", line], cwd=ROOT,
                          env={**os.environ, **(env or {})}, capture_output=True, text=True,
                          timeout=LIMIT)


def files_under(folder):
    """Every file and link below folder, relative to it."""
    found = set()
    for top, _, names in os.walk(folder):
        found.update(os.path.relpath(os.path.join(top, name), folder) for name in names)
    return found


def one_line(text):
    """CMake's message as one line (it wraps them)."""
    return " ".join(text.split())
