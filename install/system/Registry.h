// Registry routines for keys under HKEY_LOCAL_MACHINE. A 32-bit updater on 64-bit Windows
// works in the 64-bit view, so the client's entries land where 64-bit Windows looks for them
// and not under WOW6432Node.
#pragma once

#include <string>

// True when this is a 32-bit process on 64-bit Windows; false where IsWow64Process is missing.
bool IsWow64();

// True when the key exists afterwards (opened or created).
bool RegCreateKeyLM(const std::wstring& path);

// True when the key can be opened.
bool RegKeyExistsLM(const std::wstring& path);

// Stores `data` as REG_SZ, terminating NUL included, creating the key when it is missing.
// True when the value was stored.
bool RegSetStringLM(const std::wstring& path, const std::wstring& valueName,
                    const std::wstring& data);
