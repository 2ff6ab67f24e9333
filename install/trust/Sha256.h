// SHA-256 of a file through the system's CNG provider.
#pragma once

#include <windows.h>

#include <string>

// Lower-case hexadecimal digest of the file's bytes; empty when the file cannot be read or
// the provider fails.
std::string Sha256OfFile(const std::wstring& path);
// The same for the open file `file` (read access), from its first byte; its file pointer
// moves.
std::string Sha256OfOpenFile(HANDLE file);
