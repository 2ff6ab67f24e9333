// An update applied all or nothing. The package is unpacked into a staging folder inside the
// install directory; only when every entry is there do the installed files move aside into a
// backup folder and the staged ones take their places, renames on one volume that copy no
// data. A journal of the plan, on disk before the first move, lets the next run undo a swap
// that an ended process left halfway.
//
// Inside the install directory, everything lives in the reserved folder:
//   .kvupdate\new\        the staged package
//   .kvupdate\old\        the installed files moved aside by the swap (o00 to o99 while
//                         a backup of an earlier run is still in use)
//   .kvupdate\journal     the swap's plan
//   .kvupdate\manifest.json  the installed release's manifest, kept by every repair and commit
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "install/FailureCause.h"
#include "install/apply/DirectoryChain.h"
#include "install/apply/UpdateJournal.h"

// The reserved folder's name; no package entry may name it.
extern const wchar_t kUpdateFolderName[];
// The installed release's manifest in the reserved folder: the one thing there that outlives
// an update.
extern const wchar_t kInstalledManifestName[];

class CSwapTransaction {
 public:
  // `installDir`: a full path, with or without a closing separator.
  explicit CSwapTransaction(const std::wstring& installDir);
  CSwapTransaction(const CSwapTransaction&) = delete;
  CSwapTransaction& operator=(const CSwapTransaction&) = delete;

  // The folder the package is unpacked into, with its closing separator.
  const std::wstring& stagingDir() const { return staging_; }
  // Why the last call that returned false failed.
  const UpdateOutcome& failure() const { return failure_; }

  // Repairs what an interrupted run left: a swap its journal records is undone, everything
  // else in the reserved folder is deleted. False when the install directory could not be
  // brought back to one version; the journal then stays for the next run.
  [[nodiscard]] bool Recover();
  // Creates an empty staging folder (and the install directory when missing).
  [[nodiscard]] bool BeginStaging();
  // Plans the moves, writes the journal, and moves. When a move fails, every move done so far
  // is undone in reverse order, the reserved folder removed, and false returned; nothing is
  // left to discard. Should the undo itself fail, the journal stays for the next run.
  [[nodiscard]] bool Swap();
  // Deletes the journal: the new version is whole. The backups stay for RemoveLeftovers; while
  // the journal is there, the next run undoes the swap, which needs every backup.
  [[nodiscard]] bool Commit();
  // Deletes the backups and the reserved folder of a committed update. A backup that cannot be
  // deleted now (a program still runs it) is marked for deletion at the next restart and deleted
  // by the next run's recovery, as is everything a run ended meanwhile leaves.
  void RemoveLeftovers();
  // Deletes the staging folder and the reserved folder after a failure before the swap, and
  // the install directory when this run created it and it is empty.
  void Discard();

 private:
  // The steps for the folder `relative` (empty, or ending in a separator) of staging.
  [[nodiscard]] bool Plan(const std::wstring& relative, std::vector<SwapStep>& steps);
  [[nodiscard]] bool Move(const SwapStep& step);
  // Undoes the first `moved` steps and, when that is whole, removes the reserved folder.
  void Abandon(size_t moved);
  // A file operation of `stage` on `path` failed with `error`.
  void Fail(FailureStage stage, DWORD error, const std::wstring& path);

  const std::wstring dir_;
  const std::wstring reserved_;
  const std::wstring staging_;
  const std::wstring journal_;
  std::wstring backup_;
  CDirectoryChain backupDirs_{0};
  SwapPlan plan_;
  bool createdDir_ = false;
  UpdateOutcome failure_;
};

// Undoes the first `count` steps of `plan` in reverse order, each as far as it had gone: a
// staged file in its place goes back into staging, a backup back into its place. Steps that
// had not begun are left alone, so undoing twice does no harm. False, with the first failure
// in `failure`, when something could not be moved back; the other steps are undone all the
// same.
[[nodiscard]] bool UndoSwap(const std::wstring& installDir, const std::wstring& stagingDir,
                            const std::wstring& backupDir, const std::vector<SwapStep>& steps,
                            size_t count, UpdateOutcome& failure);

// Deletes `path` and everything below it; a read-only file is made writable first. What cannot
// be deleted now is marked for deletion at the next restart. True when nothing is left.
bool RemoveTree(const std::wstring& path);
