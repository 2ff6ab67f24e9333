// The DACL a file or folder would have had if it had been made where it is going: a staged
// file, made in the reserved folder and renamed into place, would otherwise keep the reserved
// folder's entries (a rename carries the DACL along), and no player could read the client's new
// files. It is set on the staged file's open handle before the move, never by path afterwards.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/HeldFile.h"
#include "install/apply/HeldTree.h"

// The entries an object made in a folder whose DACL is `parent` (null: none) inherits, as
// Windows passes them on: to a file the object-inherit ones; to a folder the container-inherit
// ones, and the object-inherit ones as inherit-only, for the files it will hold; CREATOR OWNER
// and CREATOR GROUP become `owner` and `group`, generic rights the file rights they stand for
// (an entry passed further on keeps its own form beside them). `out` gets the ACL; empty when
// nothing is passed on. 0 or the Win32 error.
[[nodiscard]] DWORD InheritedAcl(const ACL* parent, bool container, PSID owner, PSID group,
                                 std::vector<uint8_t>& out);

// The DACL of the open folder `folder` (READ_CONTROL) into `out`; `present` false, `out` left
// alone, for a folder without one. 0 or the Win32 error.
[[nodiscard]] DWORD ReadDacl(HANDLE folder, std::vector<uint8_t>& out, bool& present);

// Gives the open `entry` (READ_CONTROL, WRITE_DAC, FILE_WRITE_ATTRIBUTES) the DACL it would
// have as made in a folder whose DACL is `destination` (null: none), on its handle; a folder
// alone, without what it holds. A file with more than one hard link is never given a DACL: the
// DACL is that of every other name it has. 0 or the Win32 error.
[[nodiscard]] DWORD GiveInheritedDacl(const CHeldFile& entry, const ACL* destination);

// Gives the staged entry `relative` of `tree` (a file, or a folder with everything below it)
// the DACL it would have as made in a folder whose DACL is `destination` (null: none), each
// object on its own handle as GiveInheritedDacl gives it. 0 or the Win32 error of the first
// object that could not be given it.
[[nodiscard]] DWORD InheritFrom(CHeldTree& tree, const std::wstring& relative,
                                const ACL* destination);
