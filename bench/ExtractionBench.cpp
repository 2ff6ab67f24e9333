// bench_extract ZIP DEST: the updater's own UnzipAllFromFile on one package, with a progress
// sink that answers every entry's result as the installer's does and counts what it is told.
// bench_extract --staged ZIP DEST: the same package as an update of DEST the way the installer
// applies one: judged whole, unpacked into staging inside DEST (what DEST holds already left
// where it is), swapped in, committed and its backups deleted.
// bench_extract --workers N ZIP DEST: UnzipAllInParallel with N workers (0: as many as the
// installer takes, ExtractionWorkerCount()) on the one open package, as the installer reads it.
#include <windows.h>

#include <cstdio>
#include <cwchar>

#include "bench/BenchReport.h"
#include "base/UniqueHandle.h"
#include "install/zip/ParallelUnzip.h"
#include "install/apply/PackageApply.h"
#include "install/zip/Unzip.h"

namespace {

class CountingSink final : public IUnzipProgressSink, public IApplyProgress {
 public:
  void OnEntryUnpacked(int, int) override { ++steps; }
  uint32_t OnExtractProgress(int, int, const std::wstring&, uint32_t entryResult) override {
    ++steps;
    if (entryResult != UnzipOk) ++failures;
    return entryResult;
  }
  unsigned steps = 0;
  unsigned failures = 0;
};

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const bool staged = argc == 4 && std::wcscmp(argv[1], L"--staged") == 0;
  const bool parallel = argc == 5 && std::wcscmp(argv[1], L"--workers") == 0;
  if (argc != 3 && !staged && !parallel) {
    std::fprintf(stderr, "usage: bench_extract [--staged | --workers N] ZIP DEST\n");
    return 2;
  }
  CountingSink sink;
  const BenchClock clock;
  UpdateOutcome outcome;
  uint32_t result = UnzipNoFile;
  unsigned workers = 1;
  if (parallel) {
    workers = static_cast<unsigned>(std::wcstoul(argv[2], nullptr, 10));
    if (workers == 0) workers = ExtractionWorkerCount();
    UniqueFile package(CreateFileW(argv[3], GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL, nullptr));
    if (package) result = UnzipAllInParallel(ZipSource(package.get()), argv[4], &sink, workers);
  } else if (staged) {
    result = ApplyPackage(ZipSource(argv[2]), argv[3], &sink, outcome) ? UnzipOk : UnzipNoFile;
    if (result == UnzipOk) RemoveUpdateLeftovers(argv[3]);
  } else {
    result = UnzipAllFromFile(argv[1], argv[2], &sink);
  }
  const double seconds = clock.Seconds();
  std::printf(
      "result=%u stage=%s cause=%s entry=%d error=%lu seconds=%.3f entries=%u failures=%u "
      "workers=%u",
      result, FailureStageName(outcome.stage), FailureCauseName(outcome.cause),
      static_cast<int>(outcome.entry), static_cast<unsigned long>(outcome.error), seconds,
      sink.steps, sink.failures, workers);
  EndBenchLine(true);
  return result == UnzipOk ? 0 : 1;
}
