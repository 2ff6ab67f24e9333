// The staged package held against its manifest before anything is swapped in: the manifest
// and the package must never disagree.
#pragma once

#include <cstdint>
#include <string>

#include "install/delta/ReleaseManifest.h"

// Takes the manifest entry out of `stagingDir` (it is kept in the reserved folder, never
// installed) and checks the rest: every file the manifest lists is there with its size and
// SHA-256, every folder it lists is there, and the package's `packageEntries` (the manifest's
// own among them) are no more than that. False names the first file or folder that disagrees
// in `mismatch` (a full path under staging).
[[nodiscard]] bool CheckStagedRelease(const std::wstring& stagingDir,
                                      const ReleaseManifest& manifest, uint64_t packageEntries,
                                      std::wstring& mismatch);
