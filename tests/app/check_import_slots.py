#!/usr/bin/python3
"""check_import_slots.py EXE NM OBJDUMP: every import slot of the exe (each __imp_ symbol its
debug file names, static and delay-loaded alike) holds something before the program runs: a
delay-loaded function's slot holds the address of its loading thunk. A zero slot is a call to
address 0; the linker leaves one where it drops a thunk it takes for an unused import stub."""

import re
import subprocess
import sys


def main():
    exe, nm, objdump = sys.argv[1], sys.argv[2], sys.argv[3]
    symbols = subprocess.run([nm, exe + ".debug"], capture_output=True, text=True,
                             check=True).stdout
    slots = {int(m.group(1), 16): m.group(2)
             for m in re.finditer(r"^([0-9a-f]+) I (__imp_\S+)$", symbols, flags=re.M)}
    dump = subprocess.run([objdump, "-s", "-j", ".idata", exe], capture_output=True, text=True,
                          check=True).stdout
    data = {}
    for m in re.finditer(r"^ ([0-9a-f]+) ((?:[0-9a-f]{2,8} ?){1,4})", dump, flags=re.M):
        address = int(m.group(1), 16)
        for byte in bytes.fromhex(m.group(2).replace(" ", "")):
            data[address] = byte
            address += 1
    if not slots:
        print("no import slots found")
        return 1
    empty = sorted(name for address, name in slots.items()
                   if all(data.get(address + i, 0) == 0 for i in range(4)))
    for name in empty:
        print("empty import slot:", name)
    if not empty:
        print(f"ok: {len(slots)} import slots, none empty")
    return 1 if empty else 0


if __name__ == "__main__":
    sys.exit(main())
