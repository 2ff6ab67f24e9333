#!/usr/bin/env bash
# check_exe.sh EXE: the exe is a PE32 GUI program for i386 that imports only Windows DLLs.
set -euo pipefail
exe=$1
export LC_ALL=C
dump=$(i686-w64-mingw32-objdump -p "$exe")
grep -q '^Magic[[:space:]]*010b' <<<"$dump" || { echo "not PE32"; exit 1; }
grep -q 'file format pei-i386' <<<"$dump" || { echo "not i386"; exit 1; }
grep -q '^Subsystem[[:space:]]*00000002' <<<"$dump" || { echo "not a GUI program"; exit 1; }
allowed='^(kernel32|user32|gdi32|gdiplus|advapi32|shell32|ole32|oleaut32|winhttp|version|msvcrt|comctl32|shlwapi|bcrypt|uxtheme|msimg32|imm32|ws2_32|dwmapi|dbghelp)\.dll$'
bad=0
while read -r dll; do
  if ! tr 'A-Z' 'a-z' <<<"$dll" | grep -Eq "$allowed"; then echo "unexpected import: $dll"; bad=1; fi
done < <(sed -n 's/^[[:space:]]*DLL Name: //p' <<<"$dump")
[ "$bad" -eq 0 ] || exit 1
echo "ok: PE32 GUI i386, imports: $(sed -n 's/^[[:space:]]*DLL Name: //p' <<<"$dump" | tr '\n' ' ')"
