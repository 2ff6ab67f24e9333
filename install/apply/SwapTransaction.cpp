#include "install/apply/SwapTransaction.h"

#include <algorithm>
#include <vector>

#include "base/UniqueHandle.h"
#include "install/apply/DirectoryChain.h"

const wchar_t kUpdateFolderName[] = L".kvupdate";
const wchar_t kInstalledManifestName[] = L"manifest.json";

namespace {

std::wstring WithoutSeparator(std::wstring path) {
  while (path.size() > 3 && (path.back() == L'\\' || path.back() == L'/')) path.pop_back();
  return path;
}

bool Exists(const std::wstring& path) {
  return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool IsDots(const wchar_t* name) {
  return name[0] == L'.' && (name[1] == 0 || (name[1] == L'.' && name[2] == 0));
}

// A move that never copies: staging, backups and the install directory share one volume.
bool MoveInVolume(const std::wstring& from, const std::wstring& to, DWORD& error) {
  if (::MoveFileExW(from.c_str(), to.c_str(), 0)) return true;
  error = ::GetLastError();
  return false;
}

void RemoveLater(const std::wstring& path) {
  ::MoveFileExW(path.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
}

struct Listed {
  std::wstring name;
  bool directory;
};

// Windows compares names without case.
int CompareNames(const std::wstring& a, const std::wstring& b) {
  return ::CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(),
                                static_cast<int>(b.size()), TRUE) -
         CSTR_EQUAL;
}

// The entries of a folder in case-blind order; none when it cannot be read.
std::vector<Listed> ListFolder(const std::wstring& folder) {
  std::vector<Listed> entries;
  WIN32_FIND_DATAW found;
  UniqueFind find(::FindFirstFileExW((folder + L"*").c_str(), FindExInfoBasic, &found,
                                     FindExSearchNameMatch, nullptr, 0));
  if (!find) return entries;
  do {
    if (!IsDots(found.cFileName)) {
      entries.push_back(
          {found.cFileName, (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0});
    }
  } while (::FindNextFileW(find.get(), &found));
  std::sort(entries.begin(), entries.end(),
            [](const Listed& a, const Listed& b) { return CompareNames(a.name, b.name) < 0; });
  return entries;
}

// A name for this run's backups that no leftover of an earlier run has (a backup still in use
// waits for the restart), no longer than the staging folder's: a replaced file's backup path is
// then no longer than its staged path, which the package check keeps below MAX_PATH. Empty when
// every name is taken; the backup folder then cannot be made.
std::wstring FreeBackupName(const std::wstring& reserved) {
  if (!Exists(reserved + L"\\old")) return L"old";
  for (int n = 0; n < 100; ++n) {
    const std::wstring name = {L'o', static_cast<wchar_t>(L'0' + n / 10),
                               static_cast<wchar_t>(L'0' + n % 10)};
    if (!Exists(reserved + L"\\" + name)) return name;
  }
  return std::wstring();
}

// Everything in the reserved folder but the installed manifest; the folder too when that is
// all it held.
void ClearReservedFolder(const std::wstring& reserved) {
  WIN32_FIND_DATAW found;
  UniqueFind find(::FindFirstFileExW((reserved + L"\\*").c_str(), FindExInfoBasic, &found,
                                     FindExSearchNameMatch, nullptr, 0));
  if (!find) {
    RemoveTree(reserved);
    return;
  }
  bool kept = false;
  do {
    if (IsDots(found.cFileName)) continue;
    if (_wcsicmp(found.cFileName, kInstalledManifestName) == 0 &&
        !(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
      kept = true;
      continue;
    }
    RemoveTree(reserved + L"\\" + found.cFileName);
  } while (::FindNextFileW(find.get(), &found));
  find.reset();
  if (!kept) RemoveTree(reserved);
}

}  // namespace

bool RemoveTree(const std::wstring& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return true;
  bool removed = true;
  // A link to a directory is removed itself, never what it points to.
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    WIN32_FIND_DATAW found;
    UniqueFind find(::FindFirstFileExW((path + L"\\*").c_str(), FindExInfoBasic, &found,
                                       FindExSearchNameMatch, nullptr, 0));
    if (find) {
      do {
        if (!IsDots(found.cFileName)) removed &= RemoveTree(path + L"\\" + found.cFileName);
      } while (::FindNextFileW(find.get(), &found));
    }
    find.reset();
    if (!::RemoveDirectoryW(path.c_str())) {
      RemoveLater(path);
      return false;
    }
    return removed;
  }
  if (attributes & FILE_ATTRIBUTE_READONLY) {
    ::SetFileAttributesW(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
  }
  if (attributes & FILE_ATTRIBUTE_DIRECTORY ? ::RemoveDirectoryW(path.c_str())
                                            : ::DeleteFileW(path.c_str())) {
    return true;
  }
  RemoveLater(path);
  return false;
}

bool UndoSwap(const std::wstring& installDir, const std::wstring& stagingDir,
              const std::wstring& backupDir, const std::vector<SwapStep>& steps, size_t count,
              UpdateOutcome& failure) {
  bool whole = true;
  auto moveBack = [&](const std::wstring& from, const std::wstring& to) {
    DWORD error = 0;
    if (MoveInVolume(from, to, error)) return true;
    if (whole) failure.FailFile(FailureStage::kRecover, error, from);
    whole = false;
    return false;
  };
  const std::wstring dir = WithoutSeparator(installDir);
  const std::wstring staging = WithoutSeparator(stagingDir);
  const std::wstring backup = WithoutSeparator(backupDir);
  for (size_t i = count < steps.size() ? count : steps.size(); i-- > 0;) {
    const SwapStep& step = steps[i];
    const std::wstring target = dir + L"\\" + step.path;
    const std::wstring staged = staging + L"\\" + step.path;
    // The staged file is missing from staging only once it has taken its place.
    const bool placed = !Exists(staged) && Exists(target);
    if (step.kind != SwapKind::kReplace) {
      if (placed) moveBack(target, staged);
      continue;
    }
    const std::wstring aside = backup + L"\\" + step.path;
    if (!Exists(aside)) continue;
    if (placed && !moveBack(target, staged)) continue;
    moveBack(aside, target);
  }
  return whole;
}

CSwapTransaction::CSwapTransaction(const std::wstring& installDir)
    : dir_(WithoutSeparator(installDir)),
      reserved_(dir_ + L"\\" + kUpdateFolderName),
      staging_(reserved_ + L"\\new\\"),
      journal_(reserved_ + L"\\journal") {}

void CSwapTransaction::Fail(FailureStage stage, DWORD error, const std::wstring& path) {
  failure_.FailFile(stage, error, path);
}

bool CSwapTransaction::Recover() {
  if (!Exists(reserved_)) return true;
  SwapPlan plan;
  switch (ReadJournal(journal_, plan)) {
    case JournalState::kDamaged:
      Fail(FailureStage::kRecover, ERROR_INVALID_DATA, journal_);
      return false;
    case JournalState::kRead:
      if (!UndoSwap(dir_, staging_, reserved_ + L"\\" + plan.backupName, plan.steps,
                    plan.steps.size(), failure_)) {
        return false;
      }
      if (!::DeleteFileW(journal_.c_str())) {
        Fail(FailureStage::kRecover, ::GetLastError(), journal_);
        return false;
      }
      break;
    case JournalState::kAbsent:
      break;
  }
  // Staging, a journal never renamed into place, backups of a committed update: none of it is
  // part of the installed version. Backups still in use wait for the restart.
  ClearReservedFolder(reserved_);
  return true;
}

bool CSwapTransaction::BeginStaging() {
  createdDir_ = !Exists(dir_);
  const std::wstring staging = WithoutSeparator(staging_);
  if (!RemoveTree(staging) || !CreateDirectoryWithParents(staging)) {
    const DWORD error = ::GetLastError();
    // An install directory that cannot be a folder is what the player must hear of, not the
    // staging folder inside it.
    const DWORD attributes = ::GetFileAttributesW(dir_.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
      failure_.Fail(FailureStage::kStage, FailureCause::kInstallDirectory, error, dir_);
    } else {
      Fail(FailureStage::kStage, error, staging);
    }
    return false;
  }
  return true;
}

bool CSwapTransaction::Plan(const std::wstring& relative, std::vector<SwapStep>& steps) {
  const std::vector<Listed> staged = ListFolder(staging_ + relative);
  // A folder whose files are all unchanged stays empty in staging: its installed twin, however
  // full, has nothing to move.
  if (staged.empty()) return true;
  const std::vector<Listed> installed = ListFolder(dir_ + L"\\" + relative);
  // Both listings in the same case-blind order, walked side by side: one listing per folder
  // instead of one look at every installed file.
  size_t i = 0;
  for (const Listed& item : staged) {
    while (i < installed.size() && CompareNames(installed[i].name, item.name) < 0) ++i;
    const std::wstring path = relative + item.name;
    if (i == installed.size() || CompareNames(installed[i].name, item.name) != 0) {
      steps.push_back({item.directory ? SwapKind::kAddTree : SwapKind::kAdd, path});
      continue;
    }
    // A file where the package has a directory, or the other way round, is not the package's
    // to replace: moving it aside would delete what it holds at the commit.
    if (item.directory != installed[i].directory) {
      Fail(FailureStage::kSwap, ERROR_ALREADY_EXISTS, dir_ + L"\\" + relative + installed[i].name);
      return false;
    }
    if (!item.directory) {
      // Under the installed file's own name, whose case may differ from the staged one's: its
      // backup and an undo keep that name, and the new file takes it, as a file written over does.
      steps.push_back({SwapKind::kReplace, relative + installed[i].name});
    } else if (!Plan(path + L"\\", steps)) {
      return false;
    }
  }
  return true;
}

bool CSwapTransaction::Move(const SwapStep& step) {
  const std::wstring target = dir_ + L"\\" + step.path;
  DWORD error = 0;
  if (step.kind == SwapKind::kReplace) {
    const std::wstring aside = backup_ + L"\\" + step.path;
    backupDirs_.MakeAlong(aside, aside.find_last_of(L'\\') + 1);
    if (!MoveInVolume(target, aside, error)) {
      Fail(FailureStage::kSwap, error, target);
      return false;
    }
  }
  if (!MoveInVolume(staging_ + step.path, target, error)) {
    Fail(FailureStage::kSwap, error, target);
    return false;
  }
  return true;
}

bool CSwapTransaction::Swap() {
  plan_ = SwapPlan();
  plan_.backupName = FreeBackupName(reserved_);
  backup_ = reserved_ + L"\\" + plan_.backupName;
  if (!Plan(L"", plan_.steps)) {
    Discard();
    return false;
  }
  backupDirs_ = CDirectoryChain(backup_.size() + 1);
  if (!::CreateDirectoryW(backup_.c_str(), nullptr)) {
    Fail(FailureStage::kSwap, ::GetLastError(), backup_);
    Discard();
    return false;
  }
  if (const DWORD error = WriteJournal(journal_, plan_)) {
    Fail(FailureStage::kSwap, error, journal_);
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
  if (!::DeleteFileW(journal_.c_str())) {
    Fail(FailureStage::kCommit, ::GetLastError(), journal_);
    Abandon(plan_.steps.size());
    return false;
  }
  return true;
}

void CSwapTransaction::RemoveLeftovers() {
  // Journal first, backups after: a journal still there would have the next run undo the swap.
  if (!Exists(journal_)) ClearReservedFolder(reserved_);
}

void CSwapTransaction::Abandon(size_t moved) {
  UpdateOutcome undo;
  // When the undo is not whole, the journal and the backups stay for the next run to finish it.
  if (!UndoSwap(dir_, staging_, backup_, plan_.steps, moved, undo)) return;
  ::DeleteFileW(journal_.c_str());
  Discard();
}

void CSwapTransaction::Discard() {
  ClearReservedFolder(reserved_);
  if (createdDir_) ::RemoveDirectoryW(dir_.c_str());
}
