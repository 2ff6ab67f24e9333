#!/usr/bin/python3
"""make_payload.py OUT CLIENT_EXE: the installer test's install resource, a ZIP of four
entries: the sample client and three small files."""
import sys
import zipfile

out, client = sys.argv[1], sys.argv[2]
with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
    z.write(client, "Kivaro.exe")
    z.writestr("readme.txt", "Kivaro\r\n")
    z.writestr("data/levels.dat", "level " * 1000)
    z.writestr("version.txt", "1.0")
