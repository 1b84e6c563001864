"""Sample runtimes for the runs: a sample bin/java that records how it was
started, small trees of realistic shape, and a real runtime made by jlink."""

import functools
import hashlib
import os
import shutil
import subprocess
import zlib

from harness.manifest import Runtime


def java_script(record_dir, extra=""):
    """A sample bin/java: records how it was started, then lingers a moment.
    extra: shell lines run before the record is complete."""
    return f"""#!/bin/sh
record='{record_dir}'
/bin/mkdir -p "$record.partial"
printf '%s\\n' "$@" > "$record.partial/args"
/bin/pwd -P > "$record.partial/cwd"
printf '%s' "${{VQN_BOOTSTRAPPER-<unset>}}" > "$record.partial/bootstrapper"
printf '%s' "${{VQN_HOME-<unset>}}" > "$record.partial/home"
/usr/bin/od -An -v -tx1 > "$record.partial/stdin"
echo $$ > "$record.partial/pid"
{extra}
/bin/mv "$record.partial" "$record"
/bin/sleep 2
: > "$record/finished"
""".encode()


@functools.lru_cache(maxsize=None)
def gzip_of_zeros(size):
    """A gzip body that inflates to size zero bytes: about a thousandth of
    it on the wire."""
    stream = zlib.compressobj(9, zlib.DEFLATED, 16 + zlib.MAX_WBITS)
    block = bytes(1 << 20)
    parts = [stream.compress(block[:min(len(block), size - done)])
             for done in range(0, size, len(block))]
    return b"".join(parts) + stream.flush()


def pseudo_random(seed, size):
    out = bytearray()
    block = seed.encode()
    while len(out) < size:
        block = hashlib.sha256(block).digest()
        out += block
    return bytes(out[:size])


def sample_runtime(home):
    return Runtime({
        "bin/java": java_script(home.record_dir),
        "lib/jspawnhelper": pseudo_random("spawn", 3000),
        "lib/modules": pseudo_random("modules", 200_000),
        "lib/server/libjvm.so": pseudo_random("jvm", 50_000),
        "conf/security/java.security": b"securerandom.source=file:/dev/random\n",
        "release": b'JAVA_VERSION="21.0.4"\n',
        "legal/empty": b"",
    })


def large_runtime(home, count):
    files = {"bin/java": java_script(home.record_dir)}
    for i in range(count):
        files[f"lib/pack{i % 17:02d}/sub{i % 5}/file{i:04d}.bin"] = pseudo_random(
            f"file{i}", 1000 + (i * 7919) % 20000)
    return Runtime(files)


JLINK_MODULES = ("java.base", "java.logging")


def jlink_image(folder, modules=JLINK_MODULES):
    """A small real runtime, as jlink (Debian's openjdk-17-jdk-headless)
    makes it: bin/java and its libraries, and the legal notices of each
    module after the first as symbolic links to java.base's. folder must not
    exist yet."""
    jlink = shutil.which("jlink")
    if jlink is None:
        raise RuntimeError("jlink is missing: bash scripts/install-deps.sh installs it")
    subprocess.run([jlink, "--add-modules", ",".join(modules), "--no-header-files",
                    "--no-man-pages", "--output", folder],
                   check=True, capture_output=True, text=True, timeout=300)
    return folder


def files_through_links(root):
    """{relative path: content} of every file below root, symbolic links
    read as what they point at: the tree --follow-links publishes."""
    files = {}
    for folder, _, names in os.walk(root, followlinks=True):
        for name in names:
            path = os.path.join(folder, name)
            with open(path, "rb") as stream:
                files[os.path.relpath(path, root)] = stream.read()
    return files
