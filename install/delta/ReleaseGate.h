// Whether the installed client may take a package's release: a package's manifest must be
// readable, an exe that carries a package key takes only packages with one, and no release
// may replace a newer one (the same release again is a repair).
#pragma once

#include <string>

#include "install/delta/ReleaseManifest.h"
#include "install/zip/ZipSource.h"

enum class ReleaseVerdict : uint32_t {
  kTake,
  kBrokenManifest,  // the package's manifest cannot be read, or is not its first entry alone
  kNoManifest,      // a package without a manifest, for an exe that carries a package key
  kOlder,           // the package's release is older than the installed one
};

// Judges the package at `source` against `installedText` (the installed manifest, empty for
// none) and logs the verdict. `keyed`: the program carries a package key. With kTake,
// `manifest` holds the package's manifest and `hasManifest` says whether it carries one.
[[nodiscard]] ReleaseVerdict JudgeRelease(const ZipSource& source, const std::string& installedText,
                                          bool keyed, ReleaseManifest& manifest, bool& hasManifest);
