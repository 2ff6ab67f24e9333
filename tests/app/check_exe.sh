#!/usr/bin/env bash
# check_exe.sh EXE: the exe is a PE32 GUI program for i386 whose import table names only Known
# DLLs of Windows 7 (HKLM\SYSTEM\CurrentControlSet\Control\Session Manager\KnownDLLs there,
# which Wine does not have), plus comctl32, which the manifest's activation context resolves.
# Any other DLL would be looked for in the program's folder first, before the program runs.
set -euo pipefail
exe=$1
export LC_ALL=C
dump=$(i686-w64-mingw32-objdump -p "$exe")
grep -q '^Magic[[:space:]]*010b' <<<"$dump" || { echo "not PE32"; exit 1; }
grep -q 'file format pei-i386' <<<"$dump" || { echo "not i386"; exit 1; }
grep -q '^Subsystem[[:space:]]*00000002' <<<"$dump" || { echo "not a GUI program"; exit 1; }
known='advapi32|clbcatq|comdlg32|difxapi|gdi32|iertutil|imagehlp|imm32|kernel32|lpk|msctf|msvcrt'
known+='|normaliz|nsi|ole32|oleaut32|psapi|rpcrt4|sechost|setupapi|shell32|shlwapi|urlmon|user32'
known+='|usp10|wininet|wldap32|ws2_32'
allowed="^($known|comctl32)\.dll$"
bad=0
while read -r dll; do
  if ! tr 'A-Z' 'a-z' <<<"$dll" | grep -Eq "$allowed"; then echo "imports a DLL that is not known: $dll"; bad=1; fi
done < <(sed -n 's/^[[:space:]]*DLL Name: //p' <<<"$dump")
[ "$bad" -eq 0 ] || exit 1
echo "ok: PE32 GUI i386, imports: $(sed -n 's/^[[:space:]]*DLL Name: //p' <<<"$dump" | tr '\n' ' ')"
