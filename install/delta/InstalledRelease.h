// The manifest of the installed release, kept in the install directory's reserved folder as
// .kvupdate\manifest.json, which repairs and commits leave in place; a committed update writes
// its own. Read and written by handle below the held install directory: a reserved folder or a
// manifest that is a link is never read, written or deleted through.
#pragma once

#include <windows.h>

#include <string>

// The installed manifest's text in `text`: empty when there is none or it cannot be read.
// kErrorLinkInPath, with `refused` naming it as the player knows it, when the reserved folder or
// the manifest is a link; otherwise 0.
[[nodiscard]] DWORD ReadInstalledManifest(const std::wstring& installDir, std::string& text,
                                          std::wstring& refused);

// Writes `text` as the installed manifest (making the reserved folder); an empty `text`
// removes it, and the reserved folder with it when nothing else is left there. False when it
// cannot, a link in the way included.
[[nodiscard]] bool KeepInstalledManifest(const std::wstring& installDir, const std::string& text);
