/*
 * Installs a package by unpacking it into a staging folder and then swapping the result in. One
 * CStagedUpdate goes through recovery, staging, swap and commit in that order; the first step that
 * fails ends the run and leaves its cause in the caller's InstallFailure.
 */
#include "install/StagedInstall.h"

#include "install/ParallelUnzip.h"
#include "install/StagedUpdate.h"

namespace {

uint32_t Stop(InstallFailure& failure, InstallStep step, uint32_t result,
              const UpdateFailure& update = {}) {
  failure.step = step;
  failure.result = result;
  // Without a failed update step the error and path stay as the caller set them, so
  // ERROR_DISK_FULL from the space check survives.
  if (update.step != UpdateStep::kNone) {
    failure.error = update.error;
    failure.path = update.path;
  }
  return result;
}

// The free space of the volume `path` lies on, asked of the nearest folder that exists.
uint64_t FreeSpaceFor(std::wstring path) {
  ULARGE_INTEGER available = {};
  while (!GetDiskFreeSpaceExW(path.c_str(), &available, nullptr, nullptr)) {
    const size_t parent = path.find_last_of(L"\\/");
    if (parent == std::wstring::npos || parent < 3) return 0;
    // With D:\Games\New missing, the cut at index 8 leaves D:\Games for the next try.
    path.resize(parent);
  }
  return available.QuadPart;
}

}  // namespace

uint32_t InstallStaged(const ZipSource& source, const std::wstring& installDir,
                       IUnzipProgressSink* sink, InstallFailure& failure) {
  CStagedUpdate update(installDir);
  if (!update.Recover()) return Stop(failure, InstallStep::kRecover, UnzipNoFile, update.failure());

  const PackageVerdict verdict = CheckPackage(source, update.stagingDir(), kUpdateFolderName);
  if (!verdict.whole()) {
    failure.entry = verdict.entry;
    failure.packageFault = verdict.fault;
    return Stop(failure, InstallStep::kCheck, verdict.result);
  }
  if (FreeSpaceFor(installDir) < verdict.unpackedBytes) {
    failure.error = ERROR_DISK_FULL;
    return Stop(failure, InstallStep::kSpace, UnzipWriteFailed);
  }
  if (!update.BeginStaging()) {
    update.Discard();
    return Stop(failure, InstallStep::kStage, UnzipNoFile, update.failure());
  }
  const uint32_t result =
      UnzipAllInParallel(source, update.stagingDir(), sink, ExtractionWorkerCount());
  // An answer from the sink that stops the extraction also ends here, so a partly filled staging
  // folder is discarded.
  if (result != UnzipOk) {
    update.Discard();
    return Stop(failure, InstallStep::kUnpack, result);
  }
  if (!update.Swap()) return Stop(failure, InstallStep::kSwap, UnzipNoFile, update.failure());
  if (!update.Commit()) return Stop(failure, InstallStep::kCommit, UnzipNoFile, update.failure());
  return UnzipOk;
}
