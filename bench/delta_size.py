#!/usr/bin/python3
"""The delta's bytes against the full package's, on a realistic release made with
scripts/make-package: a tree of small files with large ones (1-50 MB) among them, and its next
release with 10% of the files changed (half replaced whole, half edited in a few places inside
the large files), 1% added and 1% dropped. Prints the ratio against the target (the delta at
most 10% of the full package) and writes the section "Delta size" of docs/benchmarks.md.

    bench/delta_size.py [--files N] [--keep DIR]
"""

import argparse
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
import time

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(REPO, "bench"))
import benchdoc  # noqa: E402

MAKE_PACKAGE = os.path.join(REPO, "scripts", "make-package")
TARGET = 0.10


def payload(rng, size):
    """Bytes that compress as a client's files do: half random, half repeated text."""
    half = size // 2
    text = (b"Kivaro level data, version 1, entry %d\r\n" % rng.randrange(1000)) * (
        (size - half) // 40 + 1)
    return rng.randbytes(half) + text[:size - half]


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def lay_out(root, files, rng):
    """`files` files: every twentieth one large (1-50 MB), the rest 1-200 KB."""
    names = []
    for i in range(files):
        large = i % 20 == 0
        size = rng.randrange(1 << 20, 50 << 20) if large else rng.randrange(1 << 10, 200 << 10)
        name = "data/%s/file-%04d.%s" % ("packs" if large else "small/%02d" % (i % 30), i,
                                          "pak" if large else "dat")
        write(os.path.join(root, name), payload(rng, size))
        names.append((name, large))
    return names


def next_release(old, new, names, rng):
    shutil.copytree(old, new)
    large = [n for n, big in names if big]
    small = [n for n, big in names if not big]
    changed = max(2, len(names) // 10)
    # Half of the changes edit a few places inside the large files.
    for name in rng.sample(large, min(len(large), changed // 2)):
        path = os.path.join(new, name)
        with open(path, "r+b") as f:
            size = os.path.getsize(path)
            for _ in range(5):
                f.seek(rng.randrange(size - 64))
                f.write(rng.randbytes(64))
    # The other half replace small files whole.
    for name in rng.sample(small, changed - changed // 2):
        path = os.path.join(new, name)
        write(path, payload(rng, os.path.getsize(path)))
    for i in range(max(1, len(names) // 100)):
        write(os.path.join(new, "data/added/new-%03d.dat" % i), payload(rng, 50 << 10))
    for name in rng.sample(small, max(1, len(names) // 100)):
        os.remove(os.path.join(new, name))


def make(*args):
    started = time.monotonic()
    done = subprocess.run([MAKE_PACKAGE] + list(args), capture_output=True, text=True)
    if done.returncode != 0:
        raise SystemExit(done.stderr)
    return time.monotonic() - started


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--files", type=int, default=200)
    parser.add_argument("--keep", help="leave the trees and packages in this folder")
    args = parser.parse_args()
    work = args.keep or tempfile.mkdtemp(prefix="delta-bench-")
    rng = random.Random(22)
    old, new = os.path.join(work, "1.0"), os.path.join(work, "1.1")
    shutil.rmtree(work, ignore_errors=True)
    names = lay_out(old, args.files, rng)
    next_release(old, new, names, rng)
    old_zip, new_zip, delta = (os.path.join(work, n) for n in ("1.0.zip", "1.1.zip", "d.zip"))
    make(old, old_zip, "--version", "1.0")
    full_seconds = make(new, new_zip + ".alone.zip", "--version", "1.1")
    both_seconds = make(new, new_zip, "--version", "1.1", "--delta-from", old_zip,
                        "--delta-out", delta)
    tree_bytes = sum(os.path.getsize(os.path.join(top, f))
                     for top, _, files in os.walk(new) for f in files)
    full, part = os.path.getsize(new_zip), os.path.getsize(delta)
    ratio = part / full
    verdict = "met" if ratio <= TARGET else "MISSED"
    print("full package %d bytes, delta %d bytes: %.4f of the full package (target <= %.2f: %s)"
          % (full, part, ratio, TARGET, verdict))
    zstd = re.search(r"v[0-9.]+", benchdoc.version(["zstd", "-V"]))
    zstd = zstd.group(0) if zstd else "?"
    section = f"""## Delta size

`bench/delta_size.py` (about a minute): a release of {args.files} files,
{tree_bytes / 1e6:.0f} MB (every twentieth file 1-50 MB, the rest 1-200 KB, half random and
half repeated text), and its next release with 10% of the files changed (half of them the large
files edited in five places of 64 bytes, half small files replaced whole), 1% added and 1%
dropped, both packed by `scripts/make-package` (zstd {zstd} `--patch-from`, level 19) on
{os.cpu_count()} x {benchdoc.cpu_model()}.

| | bytes | of the full package |
| --- | ---: | ---: |
| full package 1.1 | {full:,} | 1 |
| delta 1.0 -> 1.1 | {part:,} | {ratio:.4f} (target <= {TARGET:.2f}: {verdict}) |

Packing 1.1 alone took {full_seconds:.1f} s; with the delta, {both_seconds:.1f} s.

The update through the delta against the full one behind nginx's `limit_rate`, with its peak
memory, is in "Delta update" (`bench/delta_update.sh`, on this release with more files).
"""
    benchdoc.write_section(os.path.join(REPO, "docs", "benchmarks.md"), "Delta size", section)
    if not args.keep:
        shutil.rmtree(work)
    return 0


if __name__ == "__main__":
    sys.exit(main())
