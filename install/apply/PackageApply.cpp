#include "install/apply/PackageApply.h"

#include "base/FormatString.h"
#include "base/InstallPath.h"
#include "base/RunLog.h"
#include "install/zip/ParallelUnzip.h"
#include "install/apply/SwapTransaction.h"

namespace {

uint32_t Stop(InstallFailure& failure, InstallStep step, uint32_t result,
              const UpdateFailure& update = {}) {
  failure.step = step;
  failure.result = result;
  if (update.step != UpdateStep::kNone) {
    failure.error = update.error;
    failure.path = update.path;
  }
  return result;
}

// The free space of the volume `path` lies on, asked of the nearest folder that exists; false
// when no folder on the way answers.
bool FreeSpaceFor(std::wstring path, uint64_t& free) {
  ULARGE_INTEGER available = {};
  while (!GetDiskFreeSpaceExW(path.c_str(), &available, nullptr, nullptr)) {
    const size_t parent = path.find_last_of(L"\\/");
    if (parent == std::wstring::npos || parent < 3) return false;
    path.resize(parent);
  }
  free = available.QuadPart;
  return true;
}

}  // namespace

uint32_t RepairInstallDirectory(const std::wstring& installDir, InstallFailure& failure) {
  if (!IsFullyQualifiedLocalPath(installDir)) return UnzipOk;
  CSwapTransaction update(installDir);
  if (!update.Recover()) return Stop(failure, InstallStep::kRecover, UnzipNoFile, update.failure());
  return UnzipOk;
}

uint32_t ApplyPackage(const ZipSource& source, const std::wstring& installDir,
                      IUnzipProgressSink* sink, InstallFailure& failure,
                      CInstalledFileTable* installed) {
  // Every folder of the update is made below the install directory: one that is not a full
  // path would put them below the current drive's root or the current directory.
  if (!IsFullyQualifiedLocalPath(installDir))
    return Stop(failure, InstallStep::kStage, UnzipNoFile);
  if (const uint32_t repaired = RepairInstallDirectory(installDir, failure)) return repaired;
  CSwapTransaction update(installDir);

  const PackageVerdict verdict = CheckPackage(source, update.stagingDir(), kUpdateFolderName);
  if (!verdict.whole()) {
    RunLog::Line(L"package check: refused: " + RefusalInWords(verdict) + L" (result " +
                 std::to_wstring(verdict.result) + L")");
    failure.entry = verdict.entry;
    failure.packageFault = verdict.fault;
    return Stop(failure, InstallStep::kCheck, verdict.result);
  }
  RunLog::Line(FormatString("package check: whole, %llu entries, %llu bytes unpacked",
                            static_cast<unsigned long long>(verdict.entries),
                            static_cast<unsigned long long>(verdict.unpackedBytes)));
  // A volume that answers nothing is no full disk: staging then finds what is wrong with the
  // install directory.
  uint64_t free = 0;
  if (FreeSpaceFor(installDir, free) && free < verdict.unpackedBytes) {
    RunLog::Line(FormatString("disk space: %llu bytes free, %llu needed",
                              static_cast<unsigned long long>(free),
                              static_cast<unsigned long long>(verdict.unpackedBytes)));
    failure.error = ERROR_DISK_FULL;
    return Stop(failure, InstallStep::kSpace, UnzipWriteFailed);
  }
  if (!update.BeginStaging()) {
    update.Discard();
    return Stop(failure, InstallStep::kStage, UnzipNoFile, update.failure());
  }
  CInstalledFileTable ownTable(installDir, kUpdateFolderName);
  CInstalledFileTable& table = installed != nullptr ? *installed : ownTable;
  const ULONGLONG waitStarted = GetTickCount64();
  table.Finish();
  RunLog::Line(FormatString("installed files: %llu read, %llu bytes, in %llu ms; waited %llu ms",
                            static_cast<unsigned long long>(table.files()),
                            static_cast<unsigned long long>(table.bytesRead()),
                            static_cast<unsigned long long>(table.readMs()),
                            static_cast<unsigned long long>(GetTickCount64() - waitStarted)));
  CUnchangedEntries unchanged(table);
  const ULONGLONG started = GetTickCount64();
  const unsigned workers = ExtractionWorkerCount();
  const uint32_t result =
      UnzipAllInParallel(source, update.stagingDir(), sink, workers, &unchanged);
  RunLog::Line(FormatString(
      "unpacking %llu entries, %llu bytes, into staging: %llu ms on %u threads, result %u",
      static_cast<unsigned long long>(verdict.entries),
      static_cast<unsigned long long>(verdict.unpackedBytes),
      static_cast<unsigned long long>(GetTickCount64() - started), workers, result));
  const UnchangedCounts counts = unchanged.counts();
  RunLog::Line(FormatString("files: %llu unchanged, %llu changed, %llu new; %llu bytes written",
                            static_cast<unsigned long long>(counts.unchanged),
                            static_cast<unsigned long long>(counts.changed),
                            static_cast<unsigned long long>(counts.added),
                            static_cast<unsigned long long>(counts.bytesWritten)));
  if (result != UnzipOk) {
    update.Discard();
    return Stop(failure, InstallStep::kUnpack, result);
  }
  if (!update.Swap()) return Stop(failure, InstallStep::kSwap, UnzipNoFile, update.failure());
  RunLog::Line("swap: the new files are in place");
  if (!update.Commit()) return Stop(failure, InstallStep::kCommit, UnzipNoFile, update.failure());
  RunLog::Line("commit: the new version is whole, the journal gone");
  return UnzipOk;
}

void RemoveUpdateLeftovers(const std::wstring& installDir) {
  if (!IsFullyQualifiedLocalPath(installDir)) return;
  const ULONGLONG started = GetTickCount64();
  CSwapTransaction(installDir).RemoveLeftovers();
  RunLog::Line(FormatString("cleanup: the old files are gone, %llu ms",
                            static_cast<unsigned long long>(GetTickCount64() - started)));
}
