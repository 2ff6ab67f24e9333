// Windows system DLLs, loaded from the system folder alone. The updater runs elevated from a
// folder that others may write to: a DLL of a system name found anywhere else would run with
// its rights.
#pragma once

#include <windows.h>

#include <string>

// Makes the system folder the only folder the process's DLL loads search
// (SetDefaultDllDirectories). False where Windows lacks that call (Windows 7 without its
// update): only the current directory is taken out of the search then, and LoadSystemLibrary
// names full paths.
bool RestrictDllSearchToSystemFolder();

// Loads the system DLL `name` ("dwmapi.dll") from the system folder and nowhere else; null when
// it is not there.
[[nodiscard]] HMODULE LoadSystemLibrary(const wchar_t* name);

// `name` in the folder `systemFolder` (without a trailing backslash); empty when either is empty
// or the path would not fit in MAX_PATH.
std::wstring SystemLibraryPath(const std::wstring& systemFolder, const std::wstring& name);
