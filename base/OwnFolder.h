// A folder of the updater's own inside a held folder: the reserved folder of the install
// directory, tmp\ beside the program. Whoever can write the folder around it may have put
// something in its place first; what the updater keeps there must be in a folder it made, or
// one of a trusted owner, with its own DACL.
#pragma once

#include <windows.h>

#include <string>

#include "base/FolderSecurity.h"
#include "base/HeldFile.h"

// What HoldOwnFolder found and did, for the log.
struct OwnFolderReport {
  std::wstring found;       // what stood in the way: "a file", "a folder owned by S-1-..."
  std::wstring movedAside;  // the name it was moved aside to; empty when nothing moved
  bool made = false;        // the folder was made by this call
  DWORD securityError = 0;  // why the owner could not be read or the DACL set; 0 when both went
};

// Holds the folder `leaf` of the held folder `parent` (opened as HoldFolder opens folders) as
// the updater's own: made with the DACL of `role` when missing; one of a trusted owner brought
// to that DACL on its handle; a file, or a folder of any other owner, moved aside by handle under
// a name of its own ("<leaf>.aside", "<leaf>.aside2", ...) before a new one is made. A folder
// whose owner cannot be read or whose DACL cannot be set (a volume that keeps none) is used as
// it is, `securityError` saying why. 0; kErrorLinkInPath, with nothing open and nothing moved,
// for a link; or the Win32 error.
[[nodiscard]] DWORD HoldOwnFolder(const CHeldFile& parent, const std::wstring& leaf,
                                  FolderRole role, CHeldFile& out, OwnFolderReport& report);

// The log's line on `report` for the folder `path` ("reserved folder", "log folder" as `what`);
// empty when the folder was there, of a trusted owner, and took its DACL.
std::wstring OwnFolderLogLine(const wchar_t* what, const std::wstring& path,
                              const OwnFolderReport& report);
