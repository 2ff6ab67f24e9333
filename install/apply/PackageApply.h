// One package applied to an install directory all or nothing: the directory repaired from an
// interrupted run, the package judged whole and against the volume's free space, unpacked into
// staging, swapped in and committed. What the installer runs for a download and for its own
// install resource alike.
#pragma once

#include <string>

#include "install/FailureCause.h"
#include "install/apply/InstallDirPin.h"
#include "install/delta/ReleaseManifest.h"
#include "install/zip/InstalledFileTable.h"
#include "install/zip/ZipSource.h"

// Told of the unpacking as it goes, in archive order: the entry at `index` of `count` is in
// staging.
class IApplyProgress {
 public:
  virtual void OnEntryUnpacked(int index, int count) = 0;

 protected:
  ~IApplyProgress() = default;
};

// Repairs what an interrupted run left in `installDir`: a swap it began is undone. A path that is
// not full has nothing of ours in it. False, with `outcome` filled, when the directory could not
// be brought back to one version.
[[nodiscard]] bool RepairInstallDirectory(const std::wstring& installDir, UpdateOutcome& outcome);

// Applies the package at `source` to `installDir` (a full path; any other fails at the staging
// stage), telling `progress` (may be null) of the entries unpacked. Only new and changed files
// are staged and swapped: an installed file that already holds its entry's bytes stays where it
// is. `installed` is the table of the installed files, started after the directory was repaired
// (while the package came) and stopped here; without one every entry is judged against its
// installed file alone. False, with `outcome` filled at the
// call that failed, when the update failed; the install directory then holds the version it held
// before. After success the backups of the replaced files are left for RemoveUpdateLeftovers.
// With `manifest` (the package's own), every file it lists must be staged or stay installed
// with its size and SHA-256, and nothing else staged, before the swap.
// With a `pin`, the install directory must still be the pinned one before staging and again
// before the swap; one that is not fails with nothing written there.
// With `manifest` and `installedRelease` (the installed release's manifest), every file the
// installed release lists and the package's does not, still as installed, goes aside with the
// swap (undone with it) and is deleted with the backups.
[[nodiscard]] bool ApplyPackage(const ZipSource& source, const std::wstring& installDir,
                                IApplyProgress* progress, UpdateOutcome& outcome,
                                CInstalledFileTable* installed = nullptr,
                                const ReleaseManifest* manifest = nullptr,
                                const CInstallDirPin* pin = nullptr,
                                const ReleaseManifest* installedRelease = nullptr);

// Deletes what a committed update left in the install directory: the backups of the files it
// replaced. Off the player's path, after the finished state; a run ended before leaves them to
// the next run's repair.
void RemoveUpdateLeftovers(const std::wstring& installDir);
