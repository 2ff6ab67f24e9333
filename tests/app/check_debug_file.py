#!/usr/bin/python3
"""check_debug_file.py EXE OBJDUMP: the exe holds no debug sections and no symbols, names its
debug file in .gnu_debuglink with that file's CRC-32, and the file beside it holds the debug
information of the same build (its DWARF, its symbols, the exe's sections by name)."""

import os
import re
import struct
import subprocess
import sys
import tempfile
import zlib


def sections(objdump, path):
    out = subprocess.run([objdump, "-h", path], capture_output=True, text=True, check=True).stdout
    return {m.group(1): int(m.group(2), 16)
            for m in re.finditer(r"^\s*\d+\s+(\S+)\s+([0-9a-f]+)", out, flags=re.M)}


def symbol_count(objdump, path):
    out = subprocess.run([objdump, "-t", path], capture_output=True, text=True, check=True).stdout
    return len(re.findall(r"^\[\s*\d+\]", out, flags=re.M))


def main():
    exe, objdump = sys.argv[1], sys.argv[2]
    objcopy = objdump.replace("objdump", "objcopy")
    problems = []
    exe_sections = sections(objdump, exe)
    debug_in_exe = [s for s in exe_sections if s.startswith(".debug")]
    if debug_in_exe:
        problems.append("debug sections in the exe: %s" % " ".join(debug_in_exe))
    if symbol_count(objdump, exe):
        problems.append("the exe keeps %d symbols" % symbol_count(objdump, exe))
    if ".gnu_debuglink" not in exe_sections:
        problems.append("no .gnu_debuglink in the exe")
    else:
        with tempfile.TemporaryDirectory() as tmp:
            dumped = os.path.join(tmp, "link")
            subprocess.run([objcopy, "--dump-section", ".gnu_debuglink=" + dumped, exe, dumped + ".o"],
                           check=True, capture_output=True)
            link = open(dumped, "rb").read()
        name = link.split(b"\0", 1)[0].decode()
        crc = struct.unpack("<I", link[-4:])[0]
        debug_file = os.path.join(os.path.dirname(exe), name)
        if name != os.path.basename(exe) + ".debug":
            problems.append("the link names %r" % name)
        elif not os.path.exists(debug_file):
            problems.append("%s is not beside the exe" % name)
        else:
            actual = zlib.crc32(open(debug_file, "rb").read()) & 0xFFFFFFFF
            if actual != crc:
                problems.append("CRC-32 %08x in the link, %08x of the file" % (crc, actual))
            debug_sections = sections(objdump, debug_file)
            for needed in (".debug_info", ".debug_line"):
                if debug_sections.get(needed, 0) == 0:
                    problems.append("%s empty or missing in the debug file" % needed)
            if symbol_count(objdump, debug_file) < 1000:
                problems.append("the debug file holds too few symbols")
            missing = [s for s in (".text", ".data", ".rsrc") if s not in debug_sections]
            if missing:
                problems.append("the debug file lacks the exe's %s" % " ".join(missing))
    for p in problems:
        print(p)
    if problems:
        return 1
    print("ok: %s stripped (%d bytes), debug information in %s.debug" % (
        os.path.basename(exe), os.path.getsize(exe), os.path.basename(exe)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
