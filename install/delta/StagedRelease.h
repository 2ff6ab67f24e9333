// The staged package held against its manifest before anything is swapped in: the manifest
// and the package must never disagree.
#pragma once

#include <string>

#include "install/delta/ReleaseManifest.h"
#include "install/zip/UnchangedEntries.h"

// Rebuilds every file a delta's manifest lists as patched: its staged patch, applied to the
// installed base file, becomes the staged file. Every base is first judged to hold the digest
// the delta was made against, and nothing is rebuilt unless all do. False names in `mismatch`
// the first base (in the manifest's order) that does not, or the staged file that failed.
[[nodiscard]] bool RebuildPatchedFiles(const std::wstring& stagingDir,
                                       const std::wstring& installDir,
                                       const ReleaseManifest& manifest, std::wstring& mismatch);

// Takes the manifest entry out of `stagingDir` (it is kept in the reserved folder, never
// installed) and checks the rest against the manifest: every staged file and folder is one it
// lists (a file with its size and SHA-256), and every file it lists that was not staged (an
// unchanged one) stands in `installDir` with its size and SHA-256. No file is followed through
// a link. `judged`: the judging of the package's entries, whose files kept by their digests are
// taken as proved and whose table vouches for a file still the one it read; without it every
// unchanged file is hashed. False names the first file or folder that disagrees in `mismatch`
// (a full path).
[[nodiscard]] bool CheckStagedRelease(const std::wstring& stagingDir,
                                      const std::wstring& installDir,
                                      const ReleaseManifest& manifest, std::wstring& mismatch,
                                      const CUnchangedEntries* judged = nullptr);
