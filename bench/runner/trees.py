"""Runtime trees for the benchmark, written to disk with their manifest data.

Shapes:
  java        shaped like a real Java runtime: about 500 files in nested
              folders, about 250 MB, one file (lib/modules) near 150 MB,
              a long tail of small files
  small:N     N small files (1 to 8 KB) in nested folders, plus bin/java
  big:SIZE    one file of SIZE (e.g. 10M, 1G), plus bin/java
  jlink       a real runtime: jlink's image of Debian's JDK (the modules
              below, about 92 MB: lib/modules and lib/server/libjvm.so
              most of it), links read as the files they point at
Every tree holds a bin/java that reads the byte the bootstrapper writes and
exits, so "started" means the runtime really ran.
"""

import hashlib
import os
import random
import shutil

MB = 1 << 20
JAVA = b"#!/bin/sh\nexec /usr/bin/head -c 1 > /dev/null\n"
# What a desktop application's runtime holds.
JLINK_MODULES = ("java.base", "java.logging", "java.xml", "java.net.http", "java.desktop")


def parse_size(text):
    units = {"K": 1 << 10, "M": 1 << 20, "G": 1 << 30}
    if text[-1].upper() in units:
        return int(float(text[:-1]) * units[text[-1].upper()])
    return int(text)


def java_shape(rng):
    files = {"bin/java": None, "lib/modules": 150 * MB, "lib/jspawnhelper": 17_000,
             "release": 1_200, "lib/server/libjvm.so": 22 * MB, "lib/src.zip": 48 * MB,
             "lib/ct.sym": 9 * MB}
    for i in range(24):
        files[f"bin/tool{i:02d}"] = rng.randint(12_000, 20_000)
    for i in range(45):
        files[f"lib/lib{i:02d}.so"] = rng.randint(20_000, 400_000)
    for i in range(80):
        files[f"jmods/module{i:02d}.jmod"] = rng.randint(3_000, 240_000)
    for i in range(70):
        files[f"include/sub{i % 3}/header{i:02d}.h"] = rng.randint(500, 30_000)
    for i in range(60):
        files[f"conf/security/policy/p{i % 4}/entry{i:02d}.policy"] = rng.randint(100, 6_000)
    for i in range(200):
        files[f"legal/java.mod{i % 40:02d}/NOTICE{i:03d}.md"] = rng.randint(0, 3_000)
    for i in range(20):
        files[f"man/man1/tool{i:02d}.1"] = rng.randint(2_000, 20_000)
    return files


def shape_sizes(shape):
    """{relative path: size in bytes (None: the bin/java script)}."""
    rng = random.Random(shape)
    if shape == "java":
        return java_shape(rng)
    kind, _, argument = shape.partition(":")
    if kind == "small":
        files = {"bin/java": None}
        for i in range(int(argument)):
            files[f"lib/d{i % 31:02d}/s{i % 7}/f{i:05d}.bin"] = rng.randint(1_000, 8_000)
        return files
    if kind == "big":
        return {"bin/java": None, "lib/modules": parse_size(argument)}
    raise ValueError("unknown shape " + shape)


def jlink_contents(folder):
    """{relative path: content} of a jlink image made below folder (and
    removed again), bin/java the tree's own."""
    from harness.runtimes import files_through_links, jlink_image
    image = os.path.join(folder, ".jlink")
    shutil.rmtree(image, ignore_errors=True)  # left by a run that was cut short
    jlink_image(image, JLINK_MODULES)
    try:
        contents = files_through_links(image)
    finally:
        shutil.rmtree(image)
    contents["bin/java"] = None
    return contents


def write_tree(shape, folder):
    """Writes the tree below folder (once; reused when complete) and returns
    [(relative path, size, md5 hex)] sorted by path."""
    index_path = os.path.join(folder, ".index")
    if os.path.exists(index_path):
        with open(index_path, encoding="utf-8") as stream:
            return [(rel, int(size), digest) for rel, size, digest in
                    (line.rstrip("\n").split("\t") for line in stream)]
    rng = random.Random("content:" + shape)
    contents = jlink_contents(folder) if shape == "jlink" else {}
    sizes = {relative: None if content is None else len(content)
             for relative, content in contents.items()} or shape_sizes(shape)
    entries = []
    for relative, size in sorted(sizes.items()):
        path = os.path.join(folder, relative)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        digest = hashlib.md5()
        with open(path, "wb") as stream:
            if size is None:
                stream.write(JAVA)
                digest.update(JAVA)
                os.chmod(path, 0o755)  # a release's bin/java, as published
            elif relative in contents:
                stream.write(contents[relative])
                digest.update(contents[relative])
            else:
                left = size
                while left:
                    block = rng.randbytes(min(left, 8 * MB))
                    stream.write(block)
                    digest.update(block)
                    left -= len(block)
        entries.append((relative, os.path.getsize(path), digest.hexdigest()))
    with open(index_path, "w", encoding="utf-8") as stream:
        stream.writelines(f"{rel}\t{size}\t{digest}\n" for rel, size, digest in entries)
    return entries
