// Ending the running client and its daemon before an installation touches their files, and
// starting programs through the shell. Strings are narrow, in the ANSI code page, as the
// installer keeps them.
//
// The client and the daemon each announce their processes in a named shared-memory block. Its
// first 32-bit value decides the form: 0 names no process; 1 to 10 is the number of 12-byte
// records that follow from byte 4; more than 10 is itself the process id of a single record
// that begins at byte 0.
#pragma once

#include <string>

// Ends every process that the block `blockName` names, each one after its direct children, and
// waits up to 5000 ms for each process it has ended. Always returns true: a missing block, a
// block that cannot be mapped, a process that cannot be opened and a termination that fails
// are passed over.
//
// The updater runs elevated, and any program of the user's session can create a block of that
// name, so a named process is ended only when its executable lies inside `installDir` (the
// install directory the installer works on): the client and its daemon live there. A named
// process outside it, or one whose image path cannot be read, is left running together with its
// children; an empty `installDir` ends no named process. The direct children of a process that
// passed are ended whatever their executable. When a named process is already gone, only those
// of its children that themselves lie inside `installDir` are ended. The calling process itself
// is never ended: when the block names it, that record is passed over, children included; when
// it is a child of a named process, it is left out of the children.
bool CloseBlockProcesses(const std::string& blockName, const std::string& installDir);

// Starts `file` with the command-line `parameters` through the shell ("open", no working
// directory of its own, shown normally) and does not wait for it. Returns the shell's result:
// false when the program could not be started, with no message box from the shell.
bool RunProgram(const std::string& file, const std::string& parameters);

// Whether `path` lies inside `directory`, both made full paths first (relative parts, "." and
// "..", forward slashes, 8.3 short names and "\\?\" prefixes taken out) and compared without
// regard to case at a separator: "C:\Kivaro" holds "C:\Kivaro\a.exe" but not "C:\Kivaro2\a.exe".
// The directory itself is not inside itself; an empty path or directory holds nothing.
bool IsPathInsideDirectory(const std::wstring& path, const std::wstring& directory);
