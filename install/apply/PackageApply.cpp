#include "install/apply/PackageApply.h"

#include <memory>
#include <utility>
#include <vector>

#include "base/FormatString.h"
#include "base/InstallPath.h"
#include "base/RunLog.h"
#include "base/TextEncoding.h"
#include "install/zip/PackageCheck.h"
#include "install/zip/ParallelUnzip.h"
#include "install/apply/SwapTransaction.h"
#include "install/delta/DroppedFiles.h"
#include "install/delta/StagedRelease.h"

namespace {

// An entry that cannot be created or written is the machine's doing; any other is the package's.
void FailUnpack(UpdateOutcome& outcome, uint32_t result, DWORD error, const std::wstring& file,
                int32_t entry) {
  if (result == UnzipNoFile || result == UnzipWriteFailed) {
    outcome.FailFile(FailureStage::kUnpack, error, file, entry);
  } else {
    outcome.Fail(FailureStage::kUnpack, FailureCause::kPackageDamaged, error, file, entry);
  }
}

// Between the unpacking and the caller's progress: the first entry that does not come out whole
// is the run's outcome, with the Win32 error its own failing call left, and ends the unpacking.
class EntryRecorder final : public IUnzipProgressSink {
 public:
  EntryRecorder(const std::wstring& installDir, const std::wstring& stagingDir,
                IApplyProgress* progress, UpdateOutcome& outcome)
      : installDir_(installDir), stagingDir_(stagingDir), progress_(progress), outcome_(outcome) {}

  uint32_t OnExtractProgress(int index, int count, const std::wstring& entryPath,
                             uint32_t entryResult) override {
    if (entryResult == UnzipOk) {
      if (progress_ != nullptr) progress_->OnEntryUnpacked(index, count);
      return UnzipOk;
    }
    const DWORD error = GetLastError();
    // What someone else put in staging is named where it is.
    const bool planted = error == kErrorLinkInPath || error == ERROR_ALREADY_EXISTS;
    FailUnpack(outcome_, entryResult, error, planted ? entryPath : InstalledPath(entryPath), index);
    RunLog::Line(FormatString("entry %d failed: result %u, Win32 error %lu: ", index, entryResult,
                              static_cast<unsigned long>(error)) +
                 WideToAnsiString(entryPath));
    return entryResult;
  }

 private:
  // A file of the staging folder stands for the installed file it was to become.
  std::wstring InstalledPath(const std::wstring& staged) const {
    if (staged.compare(0, stagingDir_.size(), stagingDir_) != 0) return staged;
    const bool separated = !installDir_.empty() && installDir_.back() == L'\\';
    return installDir_ + (separated ? L"" : L"\\") + staged.substr(stagingDir_.size());
  }

  const std::wstring& installDir_;
  const std::wstring& stagingDir_;
  IApplyProgress* progress_;
  UpdateOutcome& outcome_;
};

// The free space of the volume the install directory lies on, asked of where the held directory
// finally lies: the pin's, or, without one, the nearest folder on its way that is there, held
// for the question. A link on the way is then judged by the volume it leads to, never by its
// name. False when no folder answers.
bool FreeSpaceFor(const CInstallDirPin* pin, std::wstring path, uint64_t& free) {
  CHeldFile nearest;
  const CHeldFile* held = pin != nullptr && pin->pinned() ? &pin->held() : nullptr;
  while (held == nullptr) {
    if (HoldFolder(path, nearest) == 0) {
      held = &nearest;
      break;
    }
    const size_t parent = path.find_last_of(L"\\/");
    if (parent == std::wstring::npos || parent < 3) return false;
    path.resize(parent);
  }
  ULARGE_INTEGER available = {};
  if (!GetDiskFreeSpaceExW((held->path() + L"\\").c_str(), &available, nullptr, nullptr)) {
    return false;
  }
  free = available.QuadPart;
  return true;
}

// True without a pin, or when the pinned directory is still the one named.
bool StillPinned(const CInstallDirPin* pin, FailureStage stage, const wchar_t* when,
                 UpdateOutcome& outcome) {
  std::wstring file;
  if (pin == nullptr || !pin->pinned() || pin->StillSame(when, kUpdateFolderName, file)) {
    return true;
  }
  return outcome.Fail(stage, FailureCause::kInstallDirectoryChanged, ERROR_FILE_INVALID, file);
}

}  // namespace

bool RepairInstallDirectory(const std::wstring& installDir, UpdateOutcome& outcome) {
  if (!IsFullyQualifiedLocalPath(installDir)) return true;
  CSwapTransaction update(installDir);
  if (update.Recover()) return true;
  outcome = update.failure();
  return false;
}

bool ApplyPackage(const ZipSource& source, const std::wstring& installDir, IApplyProgress* progress,
                  UpdateOutcome& outcome, CInstalledFileTable* installed,
                  const ReleaseManifest* manifest, const CInstallDirPin* pin,
                  const ReleaseManifest* installedRelease) {
  // Every folder of the update is made below the install directory: one that is not a full
  // path would put them below the current drive's root or the current directory.
  if (!IsFullyQualifiedLocalPath(installDir)) {
    return outcome.Fail(FailureStage::kStage, FailureCause::kInstallDirectory, 0, installDir);
  }
  if (!RepairInstallDirectory(installDir, outcome)) return false;
  CSwapTransaction update(installDir);

  const PackageVerdict verdict = CheckPackage(source, update.stagingDir(), kUpdateFolderName);
  if (!verdict.whole()) {
    RunLog::Line(L"package check: refused: " + RefusalInWords(verdict));
    return outcome.Fail(FailureStage::kCheck, verdict.cause, 0, std::wstring(), verdict.entry);
  }
  RunLog::Line(FormatString("package check: whole, %llu entries, %llu bytes unpacked",
                            static_cast<unsigned long long>(verdict.entries),
                            static_cast<unsigned long long>(verdict.unpackedBytes)));
  // A volume that answers nothing is no full disk: staging then finds what is wrong with the
  // install directory.
  uint64_t free = 0;
  if (FreeSpaceFor(pin, installDir, free) && free < verdict.unpackedBytes) {
    RunLog::Line(FormatString("disk space: %llu bytes free, %llu needed",
                              static_cast<unsigned long long>(free),
                              static_cast<unsigned long long>(verdict.unpackedBytes)));
    return outcome.Fail(FailureStage::kSpace, FailureCause::kDiskFull, ERROR_DISK_FULL);
  }
  if (!StillPinned(pin, FailureStage::kStage, L"before staging", outcome)) return false;
  UniqueFile staging;
  if (!update.BeginStaging() || !update.HoldStaging(staging)) {
    outcome = update.failure();
    update.Discard();
    return false;
  }
  // Held by the unpacking alone: the swap moves what it made.
  auto stagingFolders = std::make_unique<CUnpackFolders>(std::move(staging), update.stagingDir());
  CInstalledFileTable ownTable(installDir, kUpdateFolderName);
  CInstalledFileTable& table = installed != nullptr ? *installed : ownTable;
  table.Finish();
  RunLog::Line(FormatString("installed files: %llu read, %llu bytes, in %llu ms%s",
                            static_cast<unsigned long long>(table.files()),
                            static_cast<unsigned long long>(table.bytesRead()),
                            static_cast<unsigned long long>(table.readMs()),
                            table.complete() ? "" : "; the rest are judged one by one"));
  CUnchangedEntries unchanged(table, manifest);
  const ULONGLONG started = GetTickCount64();
  const unsigned workers = ExtractionWorkerCount();
  EntryRecorder recorder(installDir, update.stagingDir(), progress, outcome);
  const uint32_t result =
      UnzipAllInParallel(source, *stagingFolders, &recorder, workers, &unchanged);
  stagingFolders.reset();
  RunLog::Line(FormatString(
      "unpacking %llu entries, %llu bytes, into staging: %llu ms on %u threads, result %u",
      static_cast<unsigned long long>(verdict.entries),
      static_cast<unsigned long long>(verdict.unpackedBytes),
      static_cast<unsigned long long>(GetTickCount64() - started), workers, result));
  // Judged now and held open until the swap has moved them: none can change in between.
  std::vector<CHeldFile> judged;
  const std::vector<std::wstring> dropped =
      result == UnzipOk && manifest != nullptr && installedRelease != nullptr
          ? FilesToDrop(installDir, *installedRelease, *manifest, judged)
          : std::vector<std::wstring>();
  const UnchangedCounts counts = unchanged.counts();
  RunLog::Line(FormatString(
      "files: %llu unchanged, %llu changed, %llu new, %llu dropped; %llu bytes written; %llu "
      "installed files hashed after the download%s",
      static_cast<unsigned long long>(counts.unchanged),
      static_cast<unsigned long long>(counts.changed),
      static_cast<unsigned long long>(counts.added),
      static_cast<unsigned long long>(dropped.size()),
      static_cast<unsigned long long>(counts.bytesWritten),
      static_cast<unsigned long long>(counts.hashed),
      manifest != nullptr ? ", judged by the manifest's SHA-256" : ""));
  if (result != UnzipOk) {
    // Data that did not inflate, or a staging folder that could not be opened, is told only in
    // the result.
    FailUnpack(outcome, result, 0, std::wstring(), -1);
    update.Discard();
    return false;
  }
  std::wstring mismatch;
  if (manifest != nullptr &&
      (!RebuildPatchedFiles(update.stagingDir(), installDir, *manifest, mismatch) ||
       !CheckStagedRelease(update.stagingDir(), installDir, *manifest, mismatch, &unchanged))) {
    RunLog::Line(L"manifest: the package disagrees with its manifest at " + mismatch);
    update.Discard();
    return outcome.Fail(FailureStage::kUnpack, FailureCause::kPackageDamaged);
  }
  if (!StillPinned(pin, FailureStage::kSwap, L"before the swap", outcome)) {
    update.Discard();
    return false;
  }
  const bool swapped = update.Swap(dropped);
  judged.clear();
  if (!swapped) {
    outcome = update.failure();
    return false;
  }
  RunLog::Line("swap: the new files are in place");
  if (!update.Commit()) {
    outcome = update.failure();
    return false;
  }
  RunLog::Line("commit: the new version is whole, the journal gone");
  return true;
}

void RemoveUpdateLeftovers(const std::wstring& installDir) {
  if (!IsFullyQualifiedLocalPath(installDir)) return;
  const ULONGLONG started = GetTickCount64();
  CSwapTransaction(installDir).RemoveLeftovers();
  RunLog::Line(FormatString("cleanup: the old files are gone, %llu ms",
                            static_cast<unsigned long long>(GetTickCount64() - started)));
}
