#!/usr/bin/env bash
# Packages made by the real tools a release might be zipped with, each beside the tree it was
# made from, for the tests that judge them: Info-ZIP's zip as on Debian (UTF-8 names without
# the UTF-8 flag), 7-Zip with deflate, Deflate64 and BZip2, Python's zipfile, and jar (folders
# with no attributes at all).
#   make_tool_packages.sh OUT_DIR
set -euo pipefail
out=$1
rm -rf "$out"
mkdir -p "$out"
export LANG=C.UTF-8 LC_ALL=C.UTF-8

# The tree of version 1.1 with a name beyond ASCII; the text compresses, so 7-Zip uses the
# method it is told rather than storing.
make_tree() {
  local dir=$1
  mkdir -p "$dir/data" "$dir/文档"
  printf '1.1\r\n' >"$dir/version.txt"
  python3 -c 'import sys; sys.stdout.write("update package client daemon\r\n" * 4000)' \
    >"$dir/data/news.txt"
  printf '更新说明: 1.1\r\n' >"$dir/文档/更新说明.txt"
}

for name in infozip 7z-deflate 7z-deflate64 7z-bzip2 python-zipfile; do
  make_tree "$out/$name"
done
(cd "$out/infozip" && zip -qr -X "../infozip.zip" .)
(cd "$out/7z-deflate" && 7z a -tzip -mm=Deflate "../7z-deflate.zip" . >/dev/null)
(cd "$out/7z-deflate64" && 7z a -tzip -mm=Deflate64 "../7z-deflate64.zip" . >/dev/null)
(cd "$out/7z-bzip2" && 7z a -tzip -mm=BZip2 "../7z-bzip2.zip" . >/dev/null)
python3 - "$out/python-zipfile" "$out/python-zipfile.zip" <<'PY'
import os, sys, zipfile
root, target = sys.argv[1], sys.argv[2]
with zipfile.ZipFile(target, "w", zipfile.ZIP_DEFLATED) as z:
    for base, dirs, files in sorted(os.walk(root)):
        for f in sorted(files):
            path = os.path.join(base, f)
            z.write(path, os.path.relpath(path, root))
PY

# fastjar stores names without the UTF-8 flag, so its tree keeps to ASCII; its folders ("./"
# among them) carry external attributes 0 from a DOS host, as every jar tool writes them.
mkdir -p "$out/jar/data"
printf '1.1\r\n' >"$out/jar/version.txt"
cp "$out/infozip/data/news.txt" "$out/jar/data/news.txt"
(cd "$out/jar" && fastjar cfM ../jar.zip .)
