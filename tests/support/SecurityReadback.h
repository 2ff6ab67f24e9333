// Security descriptors read back from real files, for tests of what the updater writes, and
// whether the volume keeps them at all: Wine without a place for them (no extended attributes)
// makes a DACL up from the host file's mode bits and keeps nothing else.
#pragma once

#include <string>

namespace security {

// The DACL of the file or folder `path` in SDDL ("D:P(...)" when protected); "<unreadable>"
// when it cannot be read.
std::string DaclOf(const std::wstring& path);
// `sddl` as the system writes it back, for comparing with DaclOf.
std::string Normalized(const std::wstring& sddl);
// The process's own user as a SID string ("S-1-5-21-..."); empty when the token cannot be read.
std::wstring ProcessUserSid();
// Whether a folder made inside `folder` with a protected DACL reads back with that DACL.
bool KeepsDacls(const std::wstring& folder);
// What the process can no longer do in `folder` that it must always do in its own folders:
// make a file there, write it, rename it and delete it, and make and remove a folder. Empty
// when it can do all of it.
std::string Shortfalls(const std::wstring& folder);

}  // namespace security
