"""What the scripts and tests need to know about a build, from the small
file the build writes beside itself (build/<preset>/build-facts.json)."""

import glob
import json
import os
from dataclasses import dataclass

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


@dataclass
class Config:
    program: str
    xattr_dir: str
    primary: str  # host, or host:port, exactly as built in
    fallback: str
    token: str
    exit_marker: str = None  # a library whose file appears when exit handlers run
    publish: str = None  # the publishing tool
    peer_program: str = None  # the program built against the other Qt major version
    transfer_floor: str = None  # the benchmark's floor of the transfer design (VQN_BUILD_BENCH)

    @staticmethod
    def load(path):
        """The build's facts from its build-facts.json."""
        with open(path, encoding="utf-8") as stream:
            facts = json.load(stream)
        return Config(program=facts["program"], xattr_dir=facts["xattr_dir"],
                      primary=facts["primary_host"], fallback=facts["fallback_host"],
                      token=facts["client_token"], exit_marker=facts.get("exit_marker") or None,
                      publish=facts.get("publish") or None,
                      peer_program=facts.get("peer_program") or None,
                      transfer_floor=facts.get("transfer_floor") or None)

    @staticmethod
    def of_build(folder):
        """The facts of the build in folder (e.g. build/default)."""
        path = os.path.join(folder, "build-facts.json")
        if not os.path.isfile(path):
            raise SystemExit(f"{path} is missing: configure and build first "
                             "(cmake --preset default && cmake --build --preset default)")
        return Config.load(path)

    @staticmethod
    def from_environment():
        """(config, None) from $VQN_BUILD_FACTS, or (None, why not)."""
        path = os.environ.get("VQN_BUILD_FACTS")
        if not path:
            return None, "not configured (run through ctest): VQN_BUILD_FACTS is not set"
        return Config.load(path), None


def product_facts():
    """The product's fixed facts as the build wrote them ({"manifest_path",
    "platform_key"}): from $VQN_BUILD_FACTS, or else from the newest build of
    this checkout (every build has the same)."""
    path = os.environ.get("VQN_BUILD_FACTS")
    if not path:
        built = glob.glob(os.path.join(ROOT, "build", "*", "build-facts.json"))
        if not built:
            raise SystemExit("no build-facts.json: configure and build first "
                             "(cmake --preset default && cmake --build --preset default)")
        path = max(built, key=os.path.getmtime)
    with open(path, encoding="utf-8") as stream:
        facts = json.load(stream)
    return {key: facts[key] for key in ("manifest_path", "platform_key")}
