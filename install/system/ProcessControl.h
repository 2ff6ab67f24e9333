// Ending the running client and its daemon before an installation touches their files, and
// starting programs through the shell. Strings are narrow, in the ANSI code page, as the
// installer keeps them.
//
// The client and the daemon each announce their processes in a named shared-memory block. Its
// first 32-bit value decides the form: 0 names no process; 1 to 10 is the number of 12-byte
// records that follow from byte 4; more than 10 is itself the process id of a single record
// that begins at byte 0.
#pragma once

#include <windows.h>

#include <string>

// Ends every process that the block `blockName` names, each one after its direct children, and
// waits up to 5000 ms for each process it has ended. Always returns true: a missing block, a
// block that cannot be mapped, a process that cannot be opened and a termination that fails
// are passed over.
//
// The updater runs elevated, and any program of the user's session can create a block of that
// name, so a process is ended only when its executable lies inside `installDir` (the install
// directory the installer works on): the client and its daemon live there. A named process
// outside it, or one whose image path cannot be read, is left running together with its
// children; an empty `installDir` ends no process. A child of a named process is ended only
// when it lies inside `installDir` too (a game the client started elsewhere is the player's)
// and was created no earlier than the named process: process ids are reused, and an older
// process whose recorded parent id is the named process's belongs to another parent. When a
// named process is already gone, its children that lie inside `installDir` are ended, each
// checked against its creation time where the gone process can still be opened. The calling
// process itself is never ended: when the block names it, that record is passed over,
// children included; when it is a child of a named process, it is left out of the children.
bool CloseBlockProcesses(const std::string& blockName, const std::string& installDir);

// Whether `process` was created at or after `other` (GetProcessTimes: a child created in the
// same clock tick as its parent has its time); false when either time cannot be read.
bool CreatedNoEarlierThan(HANDLE process, HANDLE other);

// Starts `file` with the command-line `parameters` through the shell ("open", no working
// directory of its own, shown normally) and does not wait for it. Returns the shell's result:
// false when the program could not be started, with no message box from the shell.
bool RunProgram(const std::string& file, const std::string& parameters);

// Whether `path` lies inside `directory`, both made full paths first (relative parts, "." and
// "..", forward slashes, 8.3 short names and "\\?\" prefixes taken out) and compared without
// regard to case at a separator: "C:\Kivaro" holds "C:\Kivaro\a.exe" but not "C:\Kivaro2\a.exe".
// The directory itself is not inside itself; an empty path or directory holds nothing.
bool IsPathInsideDirectory(const std::wstring& path, const std::wstring& directory);
