// Shell links for the client and its uninstaller.
#pragma once

#include <cstdint>

// Saves "<folder>\<name>.lnk" pointing at `target` (null: this program). A target of the form
// "\"path\" arguments" is split into path and arguments. `workDir` and `description` may be
// null. Returns the COM result of the first failing step or of the save, or 87
// (ERROR_INVALID_PARAMETER) when `folder` or `name` is null. The folder is never created here.
uint32_t CreateShortcut(const wchar_t* target, const wchar_t* folder, const wchar_t* name,
                        const wchar_t* workDir, const wchar_t* description);
