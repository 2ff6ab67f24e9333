#!/usr/bin/python3
"""Lays out two releases of the delta cases and packs them with scripts/make-package, as a
release engineer would: 1.0, and 1.1 with a large file edited in a few places and the program
changed (patches), a small file replaced (whole), a file added under a Chinese name and one left as it was; the full
package of 1.1 and the delta from 1.0, both signed by KEY; and a delta whose manifest names a
wrong digest for the patched file, signed all the same.

    make_delta_packages.py OUTDIR KEY  ->  OUTDIR/1.0/..., OUTDIR/1.1/..., OUTDIR/1.0.zip,
        OUTDIR/1.1.zip(.sig), OUTDIR/delta.zip(.sig), OUTDIR/spoiled-delta.zip(.sig),
        OUTDIR/1.0.json, OUTDIR/1.1.json and OUTDIR/delta.json (the manifests)
"""

import hashlib
import json
import os
import random
import shutil
import subprocess
import sys
import zipfile

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(REPO, "scripts"))
from run_update import write_tree  # noqa: E402

MAKE_PACKAGE = os.path.join(REPO, "scripts", "make-package")
MANIFEST = ".kvupdate-manifest.json"


def make(tree, out, version, key, *more):
    subprocess.run([MAKE_PACKAGE, tree, out, "--version", version, "--key", key] + list(more),
                   check=True, stdout=subprocess.DEVNULL)


def main(out, key):
    rng = random.Random(22)
    shutil.rmtree(out, ignore_errors=True)
    levels = rng.randbytes(3 << 20)
    old = {
        "Kivaro.exe": b"MZ the client, version 1.0\r\n" * 100,
        "version.txt": b"1.0\r\n",
        "data/levels.pak": levels,
        "data/settings.ini": b"[client]\r\nversion=1.0\r\n",
    }
    edited = bytearray(levels)
    for at in (1000, 1500000, 3000000):
        edited[at:at + 16] = b"edited in 1.1!!!"
    new = dict(old)
    new.update({"version.txt": b"1.1\r\n", "data/levels.pak": bytes(edited),
                "Kivaro.exe": b"MZ the client, version 1.1\r\n" * 100,
                "\u65b0\u95fb/\u66f4\u65b0.txt": "更新内容\r\n".encode("utf-8")})
    for version, files in (("1.0", old), ("1.1", new)):
        write_tree(os.path.join(out, version), files)
    make(os.path.join(out, "1.0"), os.path.join(out, "1.0.zip"), "1.0", key)
    make(os.path.join(out, "1.1"), os.path.join(out, "1.1.zip"), "1.1", key, "--delta-from",
         os.path.join(out, "1.0.zip"), "--delta-out", os.path.join(out, "delta.zip"))
    for name in ("1.0", "1.1", "delta"):
        with zipfile.ZipFile(os.path.join(out, name + ".zip")) as z, \
                open(os.path.join(out, name + ".json"), "wb") as f:
            f.write(z.read(MANIFEST))

    # The same delta, its manifest claiming another digest for the patched file.
    with zipfile.ZipFile(os.path.join(out, "delta.zip")) as z:
        manifest = json.loads(z.read(MANIFEST))
        patched = [p["name"] for p in manifest["delta"]["patched"]]
        if "data/levels.pak" not in patched:
            raise SystemExit("expected the large file patched, got %r" % patched)
        for f in manifest["files"]:
            if f["name"] == "data/levels.pak":
                f["sha256"] = hashlib.sha256(b"not the rebuilt file").hexdigest()
        spoiled = os.path.join(out, "spoiled-delta.zip")
        with zipfile.ZipFile(spoiled, "w") as s:
            for info in z.infolist():
                data = z.read(info)
                if info.filename == MANIFEST:
                    data = json.dumps(manifest, ensure_ascii=False).encode("utf-8")
                s.writestr(info, data)
    subprocess.run(["openssl", "dgst", "-sha256", "-sign", key, "-out", spoiled + ".sig",
                    spoiled], check=True)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
