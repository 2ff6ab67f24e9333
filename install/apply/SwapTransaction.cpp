#include "install/apply/SwapTransaction.h"

#include <algorithm>
#include <vector>

#include "base/HeldCreate.h"
#include "base/OwnFolder.h"
#include "base/RunLog.h"
#include "install/apply/DirectoryChain.h"
#include "install/apply/InheritedSecurity.h"

const wchar_t kUpdateFolderName[] = L".kvupdate";
const wchar_t kInstalledManifestName[] = L"manifest.json";

namespace {

const std::wstring kReserved = kUpdateFolderName;
const std::wstring kStaging = kReserved + L"\\new";
const std::wstring kJournalName = L"journal";
const std::wstring kJournal = kReserved + L"\\" + kJournalName;

std::wstring WithoutSeparator(std::wstring path) {
  while (path.size() > 3 && (path.back() == L'\\' || path.back() == L'/')) path.pop_back();
  return path;
}

struct Listed {
  std::wstring name;
  bool directory;
  bool link;
};

// Windows compares names without case.
int CompareNames(const std::wstring& a, const std::wstring& b) {
  return ::CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(),
                                static_cast<int>(b.size()), TRUE) -
         CSTR_EQUAL;
}

// The entries of the held folder `relative` in case-blind order. 0 or the error of holding it.
DWORD ListFolder(CHeldTree& tree, const std::wstring& relative, std::vector<Listed>& entries) {
  std::vector<WIN32_FIND_DATAW> found;
  if (const DWORD error = tree.List(relative, found)) return error;
  for (const WIN32_FIND_DATAW& item : found) {
    entries.push_back({item.cFileName, (item.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0,
                       (item.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0});
  }
  std::sort(entries.begin(), entries.end(),
            [](const Listed& a, const Listed& b) { return CompareNames(a.name, b.name) < 0; });
  return 0;
}

// What `relative` is in `tree`; kLink for a link on the way, and for anything that cannot be
// judged.
HeldKind KindOf(CHeldTree& tree, const std::wstring& relative) {
  HeldKind kind = HeldKind::kMissing;
  const DWORD error = tree.Look(relative, kind);
  if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return HeldKind::kMissing;
  return error != 0 ? HeldKind::kLink : kind;
}

// A name for this run's backups that no leftover of an earlier run has (a backup still in use
// waits for the next run), no longer than the staging folder's: a replaced file's backup path is
// then no longer than its staged path, which the package check keeps below MAX_PATH. Empty when
// every name is taken; the backup folder then cannot be made.
std::wstring FreeBackupName(CHeldTree& tree) {
  if (KindOf(tree, kReserved + L"\\old") == HeldKind::kMissing) return L"old";
  for (int n = 0; n < 100; ++n) {
    const std::wstring name = {L'o', static_cast<wchar_t>(L'0' + n / 10),
                               static_cast<wchar_t>(L'0' + n % 10)};
    if (KindOf(tree, kReserved + L"\\" + name) == HeldKind::kMissing) return name;
  }
  return std::wstring();
}

// Whether `steps` move `relative` aside as a file the new version dropped.
bool Dropped(const std::vector<SwapStep>& steps, const std::wstring& relative) {
  return std::any_of(steps.begin(), steps.end(), [&](const SwapStep& step) {
    return step.kind == SwapKind::kDrop && CompareNames(step.path, relative) == 0;
  });
}

// A name beside `relative` that nothing has: where a re-created file waits for the player.
std::wstring KeptName(CHeldTree& tree, const std::wstring& relative) {
  for (int n = 0; n < 100; ++n) {
    const std::wstring name = relative + L".kvkept" + (n == 0 ? L"" : std::to_wstring(n));
    if (KindOf(tree, name) == HeldKind::kMissing) return name;
  }
  return std::wstring();
}

void LogMove(const CHeldTree& tree, const std::wstring& from, const std::wstring& to) {
  const std::wstring root = PlainPath(tree.root().path());
  RunLog::Line(L"recovery: moved " + JoinRelative(root, from) + L" to " + JoinRelative(root, to));
}

}  // namespace

bool UndoSwap(CHeldTree& tree, const SwapFolders& folders, const std::vector<SwapStep>& steps,
              size_t count, UpdateOutcome& failure) {
  bool whole = true;
  auto fail = [&](DWORD error, const std::wstring& path) {
    if (whole) failure.FailFile(FailureStage::kRecover, error, path);
    whole = false;
    return false;
  };
  auto moveBack = [&](const std::wstring& from, const std::wstring& to) {
    if (const DWORD error = tree.Move(from, tree, to)) {
      return fail(error, error == kErrorLinkInPath
                             ? tree.refused()
                             : JoinRelative(PlainPath(tree.root().path()), from));
    }
    LogMove(tree, from, to);
    return true;
  };
  for (size_t i = std::min(count, steps.size()); i-- > 0;) {
    const SwapStep& step = steps[i];
    const std::wstring target = JoinRelative(folders.installed, step.path);
    const std::wstring staged = JoinRelative(folders.staging, step.path);
    const HeldKind targetKind = KindOf(tree, target);
    const HeldKind stagedKind = KindOf(tree, staged);
    if (targetKind == HeldKind::kLink || stagedKind == HeldKind::kLink) {
      KindOf(tree, targetKind == HeldKind::kLink ? target : staged);
      fail(kErrorLinkInPath, tree.refused());
      continue;
    }
    // The staged file is missing from staging only once it has taken its place; a dropped file
    // has nothing staged, and whatever stands at its name was made since.
    const bool placed = step.kind != SwapKind::kDrop && stagedKind == HeldKind::kMissing &&
                        targetKind != HeldKind::kMissing;
    if (step.kind == SwapKind::kAdd || step.kind == SwapKind::kAddTree) {
      if (placed) moveBack(target, staged);
      continue;
    }
    const std::wstring aside = JoinRelative(folders.backup, step.path);
    const HeldKind asideKind = KindOf(tree, aside);
    if (asideKind == HeldKind::kLink) {
      KindOf(tree, aside);
      fail(kErrorLinkInPath, tree.refused());
      continue;
    }
    if (asideKind == HeldKind::kMissing) continue;
    if (placed && !moveBack(target, staged)) continue;
    if (!placed && targetKind != HeldKind::kMissing) {
      // Made again after the swap moved the installed file aside: kept for the player, never
      // deleted, so the backup can take its place.
      const std::wstring kept = KeptName(tree, target);
      if (kept.empty()) {
        fail(ERROR_ALREADY_EXISTS, JoinRelative(PlainPath(tree.root().path()), target));
        continue;
      }
      if (!moveBack(target, kept)) continue;
    }
    moveBack(aside, target);
  }
  return whole;
}

CSwapTransaction::CSwapTransaction(const std::wstring& installDir)
    : dir_(WithoutSeparator(installDir)), staging_(dir_ + L"\\" + kStaging + L"\\") {}

void CSwapTransaction::Fail(FailureStage stage, DWORD error, const std::wstring& path) {
  failure_.FailFile(stage, error, path);
}

bool CSwapTransaction::FailAt(FailureStage stage, DWORD error) {
  Fail(stage, error, tree_.refused());
  return false;
}

bool CSwapTransaction::Hold(FailureStage stage) {
  if (tree_.held()) return true;
  CHeldFile root;
  if (const DWORD error = HoldFolder(dir_, root)) {
    Fail(stage, error, dir_);
    return false;
  }
  tree_ = CHeldTree(std::move(root));
  return true;
}

const CHeldFile* CSwapTransaction::JournalFolder(FailureStage stage) {
  CHeldFile journal;
  const CHeldFile* reserved = nullptr;
  if (const DWORD error = tree_.Folder(kReserved, false, reserved)) {
    FailAt(stage, error);
    return nullptr;
  }
  if (const DWORD error = tree_.Open(kJournal, journal)) {
    FailAt(stage, error);
    return nullptr;
  }
  return reserved;
}

void CSwapTransaction::RemoveReserved() {
  std::vector<std::wstring> left;
  std::vector<WIN32_FIND_DATAW> found;
  bool stays = false;  // the installed manifest, or what cannot be deleted now
  if (KindOf(tree_, kReserved) == HeldKind::kFolder && tree_.List(kReserved, found) == 0) {
    for (const WIN32_FIND_DATAW& item : found) {
      const std::wstring path = JoinRelative(kReserved, item.cFileName);
      if (_wcsicmp(item.cFileName, kInstalledManifestName) == 0 &&
          KindOf(tree_, path) == HeldKind::kFile) {
        stays = true;
        continue;
      }
      stays |= tree_.Remove(path, &left) != 0;
    }
  }
  if (!stays && tree_.Remove(kReserved, &left) != 0) {
    RunLog::Line(L"the reserved folder stays for the next run");
  }
  for (const std::wstring& path : left) {
    RunLog::Line(L"left for the next run (cannot be deleted now): " + path);
  }
}

DWORD OwnReservedFolder(CHeldTree& tree) {
  // Let go by the tree: what stands in its place may have to be moved aside by a handle of its
  // own. The tree holds it again at its next use.
  tree.Release(kReserved);
  CHeldFile reserved;
  OwnFolderReport report;
  const DWORD error =
      HoldOwnFolder(tree.root(), kReserved, FolderRole::kReserved, reserved, report);
  const std::wstring line =
      OwnFolderLogLine(L"reserved folder", PlainPath(EntryPath(tree.root(), kReserved)), report);
  if (!line.empty()) RunLog::Line(line);
  return error;
}

bool CSwapTransaction::OwnReserved(FailureStage stage) {
  const DWORD error = OwnReservedFolder(tree_);
  if (error != 0) Fail(stage, error, PlainPath(EntryPath(tree_.root(), kReserved)));
  return error == 0;
}

bool CSwapTransaction::Stuck() {
  // Two versions side by side that this run cannot bring back to one: only a new installation
  // mends that, and the player is told so. A link keeps its own cause.
  if (failure_.cause != FailureCause::kLinkInPath) failure_.cause = FailureCause::kRecoveryStuck;
  return false;
}

bool CSwapTransaction::Recover() {
  // A directory that is not there (or is a file) holds nothing of an earlier run.
  const DWORD attributes = ::GetFileAttributesW(dir_.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY))
    return true;
  if (!Hold(FailureStage::kRecover)) return false;
  // Nothing of ours is read or moved through a link in its place, nor read from a folder that
  // is not ours.
  if (KindOf(tree_, kReserved) == HeldKind::kMissing) return true;
  if (!OwnReserved(FailureStage::kRecover)) return false;
  const CHeldFile* reserved = JournalFolder(FailureStage::kRecover);
  if (reserved == nullptr) return false;
  const std::wstring journal = EntryPath(*reserved, kJournalName);
  SwapPlan plan;
  switch (ReadJournal(*reserved, kJournalName, plan)) {
    case JournalState::kDamaged:
      Fail(FailureStage::kRecover, ERROR_INVALID_DATA, PlainPath(journal));
      return Stuck();
    case JournalState::kRead:
      if (!UndoSwap(tree_, {L"", kStaging, kReserved + L"\\" + plan.backupName}, plan.steps,
                    plan.steps.size(), failure_)) {
        return Stuck();
      }
      if (const DWORD error = tree_.Remove(kJournal)) {
        Fail(FailureStage::kRecover, error, PlainPath(journal));
        return Stuck();
      }
      RunLog::Line("recovery: the interrupted swap is undone");
      break;
    case JournalState::kAbsent:
      break;
  }
  // Staging, a journal never renamed into place, backups of a committed update: none of it is
  // part of the installed version. Backups still in use wait for the next run.
  RemoveReserved();
  return true;
}

bool CSwapTransaction::BeginStaging() {
  // An install directory that cannot be a folder is what the player must hear of, not the
  // staging folder inside it.
  if (!tree_.held()) {
    CHeldFile root;
    if (const DWORD error = HoldOrMakeFolder(dir_, root, createdDir_)) {
      return failure_.Fail(FailureStage::kStage, FailureCause::kInstallDirectory, error, dir_);
    }
    tree_ = CHeldTree(std::move(root));
  }
  if (!OwnReserved(FailureStage::kStage)) return false;
  if (const DWORD error = tree_.Remove(kStaging)) return FailAt(FailureStage::kStage, error);
  const CHeldFile* staging = nullptr;
  if (const DWORD error = tree_.Folder(kStaging, true, staging)) {
    return FailAt(FailureStage::kStage, error);
  }
  if (const DWORD error = IdentityOf(staging->handle(), stagingIdentity_)) {
    return FailAt(FailureStage::kStage, error);
  }
  // The unpacking holds staging itself (HoldStaging); the tree lets it go so that a directory
  // the package adds whole can move out of it later.
  tree_.Release(kStaging);
  return true;
}

bool CSwapTransaction::HoldStaging(UniqueFile& out) {
  const CHeldFile* reserved = nullptr;
  if (const DWORD error = tree_.Folder(kReserved, false, reserved)) {
    return FailAt(FailureStage::kStage, error);
  }
  DWORD error = OpenPlainNameIn(reserved->handle(), LeafOf(kStaging), kHeldFolderAccess,
                                kHeldFolderShare, out);
  FileIdentity identity;
  if (error == 0) error = IdentityOf(out.get(), identity);
  // Anything else there now, a folder included, was put there by someone else.
  if (error == 0 && identity != stagingIdentity_) error = ERROR_ALREADY_EXISTS;
  if (error == ERROR_FILE_NOT_FOUND) error = ERROR_PATH_NOT_FOUND;
  if (error == 0) return true;
  out.reset();
  Fail(FailureStage::kStage, error, WithoutSeparator(staging_));
  return false;
}

bool CSwapTransaction::Plan(const std::wstring& relative, std::vector<SwapStep>& steps) {
  std::vector<Listed> staged;
  std::vector<Listed> installed;
  if (const DWORD error = ListFolder(tree_, JoinRelative(kStaging, relative), staged)) {
    return FailAt(FailureStage::kSwap, error);
  }
  // A folder whose files are all unchanged stays empty in staging: its installed twin, however
  // full, has nothing to move.
  if (staged.empty()) return true;
  if (const DWORD error = ListFolder(tree_, relative, installed)) {
    return FailAt(FailureStage::kSwap, error);
  }
  // Both listings in the same case-blind order, walked side by side: one listing per folder
  // instead of one look at every installed file.
  size_t i = 0;
  for (const Listed& item : staged) {
    while (i < installed.size() && CompareNames(installed[i].name, item.name) < 0) ++i;
    const std::wstring path = JoinRelative(relative, item.name);
    if (i == installed.size() || CompareNames(installed[i].name, item.name) != 0) {
      steps.push_back({item.directory ? SwapKind::kAddTree : SwapKind::kAdd, path});
      continue;
    }
    const std::wstring installedPath = JoinRelative(relative, installed[i].name);
    const std::wstring shown = dir_ + L"\\" + installedPath;
    if (installed[i].link) {
      Fail(FailureStage::kSwap, kErrorLinkInPath, shown);
      return false;
    }
    // A file the new version dropped is aside before a directory of its name moves in whole.
    if (item.directory && !installed[i].directory && Dropped(steps, installedPath)) {
      steps.push_back({SwapKind::kAddTree, path});
      continue;
    }
    // A file where the package has a directory, or the other way round, is not the package's
    // to replace: moving it aside would delete what it holds at the commit.
    if (item.directory != installed[i].directory) {
      Fail(FailureStage::kSwap, ERROR_ALREADY_EXISTS, shown);
      return false;
    }
    if (!item.directory) {
      // Judged by handle now, before anything moves: a host link to a file lists as a file.
      if (KindOf(tree_, installedPath) != HeldKind::kFile) {
        KindOf(tree_, installedPath);
        return FailAt(FailureStage::kSwap, kErrorLinkInPath);
      }
      // Under the installed file's own name, whose case may differ from the staged one's: its
      // backup and an undo keep that name, and the new file takes it, as a file written over does.
      steps.push_back({SwapKind::kReplace, installedPath});
    } else if (!Plan(path, steps)) {
      return false;
    }
  }
  return true;
}

bool CSwapTransaction::Move(const SwapStep& step) {
  if (step.kind == SwapKind::kReplace || step.kind == SwapKind::kDrop) {
    if (const DWORD error = tree_.Move(step.path, tree_, JoinRelative(backup_, step.path))) {
      Fail(FailureStage::kSwap, error,
           error == kErrorLinkInPath ? tree_.refused() : dir_ + L"\\" + step.path);
      return false;
    }
    if (step.kind == SwapKind::kDrop) return true;
  }
  if (const DWORD error = PlaceStaged(step)) {
    Fail(FailureStage::kSwap, error,
         error == kErrorLinkInPath ? tree_.refused() : dir_ + L"\\" + step.path);
    return false;
  }
  return true;
}

const ACL* CSwapTransaction::DaclOfPlace(const std::wstring& folder, DWORD& error) {
  error = 0;
  // The steps come folder by folder: the folder's DACL is read once for all of its files.
  if (!placeDacl_.read || CompareNames(placeDacl_.folder, folder) != 0) {
    const CHeldFile* destination = nullptr;
    placeDacl_ = PlaceDacl();
    error = tree_.Folder(folder, true, destination);
    if (error == 0) error = ReadDacl(destination->handle(), placeDacl_.acl, placeDacl_.present);
    placeDacl_.folder = folder;
    placeDacl_.read = error == 0;
  }
  return placeDacl_.read && placeDacl_.present ? reinterpret_cast<const ACL*>(placeDacl_.acl.data())
                                               : nullptr;
}

DWORD CSwapTransaction::PlaceStaged(const SwapStep& step) {
  const std::wstring staged = JoinRelative(kStaging, step.path);
  DWORD error = 0;
  const ACL* place = DaclOfPlace(ParentOf(step.path), error);
  // A folder added whole is given its DACL, and everything in it theirs, before it is opened
  // for its move; a file on the handle that moves it.
  if (error == 0 && step.kind == SwapKind::kAddTree) error = InheritFrom(tree_, staged, place);
  tree_.Release(staged);
  CHeldFile entry;
  if (const DWORD openError = tree_.Open(staged, entry)) return openError;
  if (entry.kind() == HeldKind::kMissing) return 0;
  if (error == 0 && entry.kind() == HeldKind::kFile) error = GiveInheritedDacl(entry, place);
  // The move goes on: the file then keeps what the staging gave it, as the volume allows.
  if (error != 0) {
    RunLog::Line(L"swap: " + dir_ + L"\\" + step.path +
                 L" keeps the staging folder's DACL (Win32 error " + std::to_wstring(error) + L")");
  }
  return tree_.MoveTo(entry, tree_, step.path);
}

void CSwapTransaction::PlanDropped(const std::vector<std::wstring>& dropped,
                                   std::vector<SwapStep>& steps) {
  // Judged by handle once more: only a file still standing at its name moves aside; a link or a
  // folder there since is left where it is.
  for (const std::wstring& path : dropped) {
    if (KindOf(tree_, path) == HeldKind::kFile) {
      steps.push_back({SwapKind::kDrop, path});
    } else {
      RunLog::Line(L"dropped: no longer a file, left alone: " + dir_ + L"\\" + path);
    }
  }
}

bool CSwapTransaction::Swap(const std::vector<std::wstring>& dropped) {
  plan_ = SwapPlan();
  if (!Hold(FailureStage::kSwap)) return false;
  plan_.backupName = FreeBackupName(tree_);
  backup_ = kReserved + L"\\" + plan_.backupName;
  // The dropped files go aside first, so that any later move that fails brings them back.
  PlanDropped(dropped, plan_.steps);
  if (!Plan(L"", plan_.steps)) {
    Discard();
    return false;
  }
  const CHeldFile* backup = nullptr;
  if (plan_.backupName.empty() || KindOf(tree_, backup_) != HeldKind::kMissing) {
    Fail(FailureStage::kSwap, ERROR_ALREADY_EXISTS, dir_ + L"\\" + backup_);
    Discard();
    return false;
  }
  if (const DWORD error = tree_.Folder(backup_, true, backup)) {
    FailAt(FailureStage::kSwap, error);
    Discard();
    return false;
  }
  const CHeldFile* reserved = nullptr;
  if (const DWORD error = tree_.Folder(kReserved, false, reserved)) {
    FailAt(FailureStage::kSwap, error);
    Discard();
    return false;
  }
  const std::wstring journal = EntryPath(*reserved, kJournalName);
  if (const DWORD error = WriteJournal(*reserved, kJournalName, plan_)) {
    Fail(FailureStage::kSwap, error, PlainPath(journal));
    Discard();
    return false;
  }
  for (size_t done = 0; done < plan_.steps.size(); ++done) {
    if (!Move(plan_.steps[done])) {
      Abandon(done + 1);
      return false;
    }
  }
  return true;
}

bool CSwapTransaction::Commit() {
  if (const DWORD error = tree_.Remove(kJournal)) {
    Fail(FailureStage::kCommit, error, dir_ + L"\\" + kJournal);
    Abandon(plan_.steps.size());
    return false;
  }
  return true;
}

void CSwapTransaction::RemoveLeftovers() {
  // Journal first, backups after: a journal still there would have the next run undo the swap.
  if (!Hold(FailureStage::kCommit) || KindOf(tree_, kJournal) != HeldKind::kMissing) return;
  RemoveReserved();
}

void CSwapTransaction::Abandon(size_t moved) {
  UpdateOutcome undo;
  // When the undo is not whole, the journal and the backups stay for the next run to finish it.
  if (!UndoSwap(tree_, {L"", kStaging, backup_}, plan_.steps, moved, undo)) return;
  if (tree_.Remove(kJournal) != 0) return;
  Discard();
}

void CSwapTransaction::Discard() {
  if (tree_.held()) RemoveReserved();
  if (createdDir_ && tree_.held()) RemoveCreatedDir();
}

void CSwapTransaction::RemoveCreatedDir() {
  // Opened anew by the final path it was held at, and deleted by that handle only when it is
  // still the folder this run made: a link put in its place meanwhile is never followed.
  const std::wstring path = tree_.root().path();
  const FileIdentity made = tree_.root().identity();
  tree_ = CHeldTree();
  CHeldFile folder;
  if (folder.Open(path, DELETE | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, path) == 0 &&
      folder.kind() == HeldKind::kFolder && folder.ReadIdentity() == 0 &&
      folder.identity() == made) {
    (void)DeleteHeld(folder);
  }
}
