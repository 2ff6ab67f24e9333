// Where the skin's files come from: a resource folder, or a ZIP archive held in memory or
// stored in a file. One source for the process, used on the UI thread only.
#pragma once

#include <cstddef>
#include <string>

#include "ui/uilib/UiTypes.h"

namespace UiLib {

// The largest skin file that is read: 4 MiB.
constexpr size_t kMaxSkinFileBytes = 4194304;

// The folder plain skin files are read from (when no archive is open), ending in "\".
void SetResourceFolder(const CDuiString& folder);
const CDuiString& GetResourceFolder();

// Makes the ZIP archive in `data` the skin source under `name`, replacing any archive before
// it. The bytes are not copied: they must live until CloseResourceZip. False when the archive
// cannot be opened; the name is kept all the same and every read then fails, so that a broken
// archive never falls back to the folder.
bool SetResourceZip(const CDuiString& name, const void* data, size_t length);

// The same for a ZIP file: a full path, or a name inside the resource folder. Its name is the
// path as given.
bool SetResourceZipFile(const CDuiString& path);

// The name of the current archive; empty when the source is the folder.
const CDuiString& GetResourceZipName();

// Closes the current archive; the folder is the source again.
void CloseResourceZip();

// Reads the skin file `name` whole, from the archive if one is set, else from the folder.
// False for a missing file, an empty one, or one of more than kMaxSkinFileBytes.
[[nodiscard]] bool ReadResourceFile(const CDuiString& name, std::string& bytes);

// The archive form of a skin file name: every "\" as "/", in the ANSI code page. The slashes
// are turned in UTF-16, before the conversion, so that a double-byte character whose second
// byte is 0x5C keeps its byte.
std::string ToArchiveName(const CDuiString& name);

// Whether an archive entry named `entry` is the file `archiveName`: equal bytes, ignoring the
// case of the ASCII letters only (the second byte of a double-byte character is compared as it
// is). A name of 256 bytes or more never matches.
bool ArchiveNameMatches(const std::string& archiveName, const std::string& entry);

}  // namespace UiLib
