"""Runtime manifests as the content hosts serve them, built from the files
of a runtime."""

import hashlib
import json
import urllib.parse

from harness.build import product_facts

_FACTS = product_facts()
MANIFEST_PATH = _FACTS["manifest_path"]  # where a content host serves the manifest
PLATFORM = _FACTS["platform_key"]  # the manifest's member for the client's platform


def md5(content):
    return hashlib.md5(content).hexdigest()


def file_path(relative):
    """The URL path a runtime file is served at, percent-encoded as a client
    sends it (spaces, "%" and names in any script)."""
    return "/files/" + urllib.parse.quote(relative)


def manifest_text(entries, host, undeclared=()):
    """The manifest of entries, (relative path, size, MD5 hex digest) each,
    their URLs naming host; every folder has its directory key but those of
    the undeclared paths, which stand at the top under their whole name.
    Another platform's member shows that only ours is read."""
    tree = {}
    for relative, size, digest in sorted(entries):
        *folders, name = relative.split("/")
        if relative in undeclared:
            folders, name = [], relative
        node = tree
        for folder in folders:
            node = node.setdefault("/" + folder, {})
        node[name] = [digest, size, "https://" + host + file_path(relative)]
    other = {"/bin": {"java": ["0" * 32, 1, "https://" + host + "/other/java"]}}
    return json.dumps({"linux-x64": other, PLATFORM: tree}, indent=1,
                      ensure_ascii=False).encode()


class Runtime:
    """The files a manifest lists, by path relative to the runtime folder.
    undeclared: files listed under their whole relative name at the top, with
    no directory key for their folders."""

    def __init__(self, files, undeclared=()):
        self.files = dict(files)
        self.undeclared = set(undeclared)

    def manifest(self, host):
        """The manifest text, its file URLs naming host."""
        entries = [(relative, len(content), md5(content))
                   for relative, content in self.files.items()]
        return manifest_text(entries, host, self.undeclared)
