// Whether the installed client may take a package's release, and the package applied as that
// release: a package's manifest must be readable, an exe that carries a package key takes only
// packages with one, no release may replace a newer one (the same release again is a repair),
// and a release that goes in leaves its manifest as the installed one.
#pragma once

#include <cstdint>
#include <string>

#include "install/FailureCause.h"
#include "install/apply/PackageApply.h"
#include "install/delta/ReleaseManifest.h"
#include "install/zip/ZipSource.h"

enum class ReleaseVerdict : uint32_t {
  kTake,
  kBrokenManifest,  // the package's manifest cannot be read, or is not its first entry alone
  kNoManifest,      // a package without a manifest, for an exe that carries a package key
  kOlder,           // the package's release is older than the installed one
  kOtherBase,       // a delta from a release other than the installed one
};

// Judges the package at `source` against `installedText` (the installed manifest, empty for
// none) and logs the verdict. `keyed`: the program carries a package key. With kTake,
// `manifest` holds the package's manifest and `hasManifest` says whether it carries one.
[[nodiscard]] ReleaseVerdict JudgeRelease(const ZipSource& source, const std::string& installedText,
                                          bool keyed, ReleaseManifest& manifest, bool& hasManifest);

// ApplyPackage for a release: judged first against the manifest installed in `installDir`
// (refused at the check stage: an older release, or a manifest that is broken or missing under
// a key), staged against its own manifest, and that manifest kept once it is in; a package
// without one drops the installed manifest, which no longer holds. A release over a known one
// moves aside the installed files it no longer lists that are still as installed.
[[nodiscard]] bool ApplyRelease(const ZipSource& source, const std::wstring& installDir, bool keyed,
                                IApplyProgress* progress, UpdateOutcome& outcome,
                                CInstalledFileTable* installed = nullptr,
                                const CInstallDirPin* pin = nullptr);
