// Where programs live: the path of a module of this process and of another process's image.
#pragma once

#include <windows.h>

#include <string>

// The full path of `module` (null: this process's exe), however long; empty when it cannot be
// read.
std::wstring ModulePath(HMODULE module);

// The full path of this process's program file; empty when it cannot be read.
std::wstring OwnProgramPath();

// The full path of the program file `process` runs (opened with at least
// PROCESS_QUERY_LIMITED_INFORMATION); empty when it cannot be read.
std::wstring ImagePathOf(HANDLE process);

// `path` up to and with its last backslash (or slash); empty when it has none.
std::wstring FolderOf(const std::wstring& path);
