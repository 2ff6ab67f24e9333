// The manifest of the installed release, kept in the install directory's reserved folder as
// .kvupdate\manifest.json, which repairs and commits leave in place; a committed update writes
// its own.
#pragma once

#include <string>

// The installed manifest's path below `installDir`.
std::wstring InstalledManifestPath(const std::wstring& installDir);

// The installed manifest's text; empty when there is none or it cannot be read.
std::string ReadInstalledManifest(const std::wstring& installDir);

// Writes `text` as the installed manifest (making the reserved folder); an empty `text`
// removes it, and the reserved folder with it when nothing else is left there.
[[nodiscard]] bool KeepInstalledManifest(const std::wstring& installDir, const std::string& text);
