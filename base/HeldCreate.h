// New files and folders made, and names opened, relative to the handle of a held folder
// (base/HeldFile.h) rather than to its path: the name is looked up in the very folder the handle
// holds, wherever that folder has been moved meanwhile, so no link on the way to it (Wine lets
// a held folder's parent be renamed and a link put in its place) can lead the call elsewhere.
// Creation never goes over anything that has the name, a link included. Windows offers this as
// NtCreateFile with a root directory; Wine answers it from the folder's own descriptor.
#pragma once

#include <windows.h>

#include <string>

#include "base/HeldFile.h"
#include "base/UniqueHandle.h"

// Creates the file `name` (one component) in the held folder `folder`, opened for writing,
// deleting and its attributes, shared with nobody, with `attributes`. 0; ERROR_ALREADY_EXISTS
// when anything has that name; ERROR_INVALID_NAME for a name with a separator; or the Win32
// error.
[[nodiscard]] DWORD CreateNewFileIn(HANDLE folder, const std::wstring& name, DWORD attributes,
                                    UniqueFile& out);

// Makes the folder `name` (one component) in the held folder `folder` and holds it
// (kHeldFolderAccess, kHeldFolderShare). 0; ERROR_ALREADY_EXISTS when anything has that name;
// otherwise as CreateNewFileIn.
[[nodiscard]] DWORD CreateNewFolderIn(HANDLE folder, const std::wstring& name, UniqueFile& out);

// Opens what the name `name` (one component) of the held folder `folder` holds, the name itself
// where it is a reparse point. 0, or the Win32 error (ERROR_FILE_NOT_FOUND when there is none).
[[nodiscard]] DWORD OpenNameIn(HANDLE folder, const std::wstring& name, DWORD access, DWORD share,
                               UniqueFile& out);

// Opens the name `name` (one component) of the held folder `folder` itself, judged by its
// handle: 0 with `out` open on it; ERROR_FILE_NOT_FOUND when there is none; kErrorLinkInPath,
// with nothing open, for a reparse point, for a name whose open ends anywhere but in `folder`
// (Wine follows host links), or for a name that exists but cannot be opened (a host link whose
// target is gone); otherwise the Win32 error.
[[nodiscard]] DWORD OpenPlainNameIn(HANDLE folder, const std::wstring& name, DWORD access,
                                    DWORD share, UniqueFile& out);

// The volume serial and file id of an open handle. 0 or the Win32 error.
[[nodiscard]] DWORD IdentityOf(HANDLE handle, FileIdentity& out);
