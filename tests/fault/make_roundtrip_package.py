#!/usr/bin/python3
"""Lays out the release tree of the round-trip case and packs it with scripts/make-package, as
a release engineer would on the build machine: Chinese names in folders of Chinese names, an
empty folder, names with blanks and capitals, text and binary data.

    make_roundtrip_package.py OUTDIR KEY   ->  OUTDIR/tree/..., OUTDIR/package.zip and its
                                              signature by KEY, OUTDIR/package.zip.sig, and
                                              its release manifest, OUTDIR/manifest.json
"""

import os
import shutil
import subprocess
import sys
import zipfile

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

FILES = {
    "版本.txt": "1.1\r\n".encode(),
    "Kivaro 说明.txt": "欢迎使用 Kivaro 游戏盒子\r\n".encode("utf-8") * 50,
    "数据/新闻.txt": "更新内容\r\n".encode("utf-8") * 400,
    "数据/关卡/第一关.dat": bytes((i * 7 + 3) % 256 for i in range(200000)),
    "数据/关卡/第二关 (困难).dat": bytes((i * 13) % 251 for i in range(70000)),
    "皮肤/默认/Button.PNG": bytes(range(256)) * 40,
    "ReadMe.TXT": b"Kivaro 1.1\r\n",
}
EMPTY_DIRS = ["日志"]


def main(out, key):
    tree = os.path.join(out, "tree")
    shutil.rmtree(out, ignore_errors=True)
    for rel, data in FILES.items():
        path = os.path.join(tree, *rel.split("/"))
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
    for rel in EMPTY_DIRS:
        os.makedirs(os.path.join(tree, rel))
    package = os.path.join(out, "package.zip")
    made = subprocess.run([os.path.join(REPO, "scripts", "make-package"), tree, package,
                           "--version", "1.1", "--key", key]).returncode
    if made == 0:
        with zipfile.ZipFile(package) as z, open(os.path.join(out, "manifest.json"), "wb") as f:
            f.write(z.read(".kvupdate-manifest.json"))
    return made


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
