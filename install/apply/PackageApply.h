// One package applied to an install directory all or nothing: the directory repaired from an
// interrupted run, the package judged whole and against the volume's free space, unpacked into
// staging, swapped in and committed. What the installer runs for a download and for its own
// install resource alike.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "install/zip/InstalledFileTable.h"
#include "install/zip/PackageCheck.h"
#include "install/zip/Unzip.h"
#include "install/zip/ZipSource.h"

// The part of an installation that stopped a failed run.
enum class InstallStep : uint32_t {
  kNone = 0,
  kRecover,  // repairing what an interrupted run left in the install directory
  kCheck,    // judging the package whole
  kSpace,    // the install volume cannot hold the unpacked package
  kStage,    // creating the staging folder
  kUnpack,   // an entry did not come out whole into staging
  kSwap,     // moving the staged files into place (undone)
  kCommit,   // finishing the swap (undone)
};

// Why a run failed, for whoever tells the user or the log: which step, which package entry,
// which Win32 error, and which file.
struct InstallFailure {
  InstallStep step = InstallStep::kNone;
  uint32_t result = 0;  // the number the failure text shows
  int32_t entry = -1;   // the package entry's central-directory index, -1 for none
  PackageFault packageFault = PackageFault::kNone;
  DWORD error = 0;
  std::wstring path;
};

// Repairs what an interrupted run left in `installDir`: a swap it began is undone. A path that is
// not full has nothing of ours in it. UnzipOk, or the number the failure text shows, with the
// rest in `failure`.
[[nodiscard]] uint32_t RepairInstallDirectory(const std::wstring& installDir,
                                              InstallFailure& failure);

// Applies the package at `source` to `installDir` (a full path; any other fails at kStage), telling
// `sink` of every entry unpacked; the sink's first non-zero answer ends the unpacking and the
// update. Only new and changed files are staged and swapped: an installed file that already
// holds its entry's bytes stays where it is. `installed` is the table of the installed files,
// started after the directory was repaired (while the package came); without one it is read
// here. UnzipOk, or the number the failure text shows, with the rest in `failure` (whose entry,
// error and path the sink may have filled in already). After a failure the install directory
// holds the version it held before; after success the backups of the replaced files are left
// for RemoveUpdateLeftovers.
[[nodiscard]] uint32_t ApplyPackage(const ZipSource& source, const std::wstring& installDir,
                                    IUnzipProgressSink* sink, InstallFailure& failure,
                                    CInstalledFileTable* installed = nullptr);

// Deletes what a committed update left in the install directory: the backups of the files it
// replaced. Off the player's path, after the finished state; a run ended before leaves them to
// the next run's repair.
void RemoveUpdateLeftovers(const std::wstring& installDir);
