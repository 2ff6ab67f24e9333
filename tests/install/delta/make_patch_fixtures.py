#!/usr/bin/python3
"""make_patch_fixtures.py OUT_DIR [ZSTD]: base files, the files made from them and the zstd
frames that rebuild them, made by the zstd tool as scripts/make-package makes a delta's patches
(`--patch-from`, level 19, a window that holds the larger file), for the patch rebuild's test.
Every pair NAME.base / NAME.new has its NAME.patch; flipped.base is small.base with one byte
the patch copies changed, other.base another file of its size. The bytes come from a fixed seed, so every build makes the same files."""
import os
import random
import subprocess
import sys

out = sys.argv[1]
zstd = sys.argv[2] if len(sys.argv) > 2 else "zstd"
rnd = random.Random(22)


def mixed(size):
    """Half random bytes, half repeated text, as a client's files compress."""
    text = b"".join(b"level %06d: Kivaro map data\r\n" % i for i in range(size // 29 + 1))
    return rnd.randbytes(size // 2) + text[:size - size // 2]


def edited(data, places, length):
    data = bytearray(data)
    for _ in range(places):
        at = rnd.randrange(len(data) - length)
        data[at:at + length] = rnd.randbytes(length)
    return bytes(data)


small = mixed(256 << 10)
large = mixed(6 << 20)
pairs = {
    "small": (small, edited(small, 5, 64)),
    # Bytes put in and taken out move everything behind them, which the long window finds.
    "large": (large, large[:1 << 20] + rnd.randbytes(100 << 10) + edited(large[(2 << 20):], 8, 256)),
    "grown": (b"", mixed(5000)),
    "shrunk": (small, small[4096:100000]),
}

os.makedirs(out, exist_ok=True)
for name, (base, new) in pairs.items():
    base_path, new_path = (os.path.join(out, name + ext) for ext in (".base", ".new"))
    for path, data in ((base_path, base), (new_path, new)):
        with open(path, "wb") as f:
            f.write(data)
    window = max(10, max(len(base), len(new)).bit_length() + 1)
    made = subprocess.run([zstd, "-q", "-f", "-19", "--long=%d" % window,
                           "--patch-from=" + base_path, new_path, "-o",
                           os.path.join(out, name + ".patch")], capture_output=True, text=True)
    if made.returncode != 0:
        sys.exit("zstd --patch-from for %s failed:\n%s" % (name, made.stderr))
# Offset 1000 lies in the random half, where the patch can only copy the base's bytes.
assert pairs["small"][1][1000] == small[1000]
flipped = bytearray(small)
flipped[1000] ^= 0x5A
for name, data in (("flipped", bytes(flipped)), ("other", mixed(len(small)))):
    with open(os.path.join(out, name + ".base"), "wb") as f:
        f.write(data)
