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
#include "install/apply/HeldTree.h"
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
  // brought back to one version; the journal then stays for the next run. A link on the way, or
  // a reserved folder that is one, ends it before anything moves.
  [[nodiscard]] bool Recover();
  // Creates an empty staging folder (and the install directory when missing).
  [[nodiscard]] bool BeginStaging();
  // Holds, for the unpacking, the staging folder BeginStaging made: that very folder, never a
  // link or another folder put in its place since. False with the failure set otherwise.
  [[nodiscard]] bool HoldStaging(UniqueFile& out);
  // Plans the moves, writes the journal, and moves; a link met by the plan ends it before
  // anything moves. `dropped` (relative paths) are installed files the new version no longer
  // has: each one still a file moves aside into the backups, first, with nothing in its place,
  // and goes with them. When a move fails, every move done so far is undone in reverse order,
  // the reserved folder removed, and false returned; nothing is left to discard. Should the undo
  // itself fail, the journal stays for the next run.
  [[nodiscard]] bool Swap(const std::vector<std::wstring>& dropped = {});
  // Deletes the journal: the new version is whole. The backups stay for RemoveLeftovers; while
  // the journal is there, the next run undoes the swap, which needs every backup.
  [[nodiscard]] bool Commit();
  // Deletes the backups and the reserved folder of a committed update. A backup that cannot be
  // deleted now (a program still runs it) stays in the reserved folder, logged, and the next
  // run's recovery deletes it, as everything a run ended meanwhile leaves: nothing is left for a
  // deletion by path at the restart, which would follow any link planted meanwhile.
  void RemoveLeftovers();
  // Deletes the staging folder and the reserved folder after a failure before the swap, and
  // the install directory when this run created it and it is empty.
  void Discard();

 private:
  // The steps for the folder `relative` (empty, or ending in a separator) of staging.
  [[nodiscard]] bool Plan(const std::wstring& relative, std::vector<SwapStep>& steps);
  // The steps that move the `dropped` files aside.
  void PlanDropped(const std::vector<std::wstring>& dropped, std::vector<SwapStep>& steps);
  [[nodiscard]] bool Move(const SwapStep& step);
  // Moves the staged file or folder of `step` into its place, given first, on its handles, the
  // DACL it would have as made there (logged when it cannot be). 0 or the Win32 error of the
  // move; 0 with nothing moved when it is not in staging.
  [[nodiscard]] DWORD PlaceStaged(const SwapStep& step);
  // The DACL of the folder `folder` (relative; made when missing), null for none; `error` gets
  // the Win32 error of reading it.
  const ACL* DaclOfPlace(const std::wstring& folder, DWORD& error);
  // Holds the install directory; false with the failure set at `step` when it cannot be held.
  [[nodiscard]] bool Hold(FailureStage stage);
  // The held reserved folder, where the journal is read and written by handle; null, with the
  // failure set at `stage`, when the reserved folder or the journal is a link.
  const CHeldFile* JournalFolder(FailureStage stage);
  // Makes the reserved folder, or brings the one there to its own DACL; a file or a folder of
  // another owner in its place is moved aside first (logged). False with the failure set at
  // `stage` for a link in its place, or when it cannot be made.
  [[nodiscard]] bool OwnReserved(FailureStage stage);
  // Removes everything in the reserved folder but the installed manifest, and the folder too
  // when that is all it held, logging every file that stays.
  void RemoveReserved();
  // Deletes the install directory this run made, when it is empty and still the one made.
  void RemoveCreatedDir();
  // Undoes the first `moved` steps and, when that is whole, removes the reserved folder.
  void Abandon(size_t moved);
  // A file operation of `stage` on `path` failed with `error`.
  void Fail(FailureStage stage, DWORD error, const std::wstring& path);
  // Gives a failed recovery the cause that tells the player what to do. Always false.
  bool Stuck();
  // The same for the path the tree refused last.
  bool FailAt(FailureStage stage, DWORD error);

  const std::wstring dir_;
  const std::wstring staging_;
  CHeldTree tree_;
  std::wstring backup_;  // relative to the install directory
  SwapPlan plan_;
  // The DACL of the folder the last staged file went into.
  struct PlaceDacl {
    std::wstring folder;
    std::vector<uint8_t> acl;
    bool present = false;
    bool read = false;
  } placeDacl_;
  bool createdDir_ = false;
  FileIdentity stagingIdentity_;
  UpdateOutcome failure_;
};

// Makes the reserved folder below the root of `tree` (a held install directory) as the
// updater's own, or brings the one there to its DACL; a file or a folder of another owner in
// its place is moved aside first (base/OwnFolder.h), and the log says what stood there. 0,
// kErrorLinkInPath for a link in its place, or the Win32 error.
[[nodiscard]] DWORD OwnReservedFolder(CHeldTree& tree);

// The three folders of a swap, relative to the root of the tree that holds them.
struct SwapFolders {
  std::wstring installed;  // "" for the install directory itself
  std::wstring staging;
  std::wstring backup;
};

// Undoes the first `count` steps of `plan` in reverse order, each as far as it had gone: a
// staged file in its place goes back into staging, a backup (of a replaced or a dropped file)
// back into its place. A name the swap had moved aside that something made again (the client
// wrote the file anew) is moved aside itself first, beside its place under a name of its own
// ("<name>.kvkept", logged), so that the backup can return. Steps that had not begun are left
// alone, so undoing twice does no harm. Every move is logged. False, with the first failure in
// `failure`, when something could not be moved back; the other steps are undone all the same.
[[nodiscard]] bool UndoSwap(CHeldTree& tree, const SwapFolders& folders,
                            const std::vector<SwapStep>& steps, size_t count,
                            UpdateOutcome& failure);
