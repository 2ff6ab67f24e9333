// bench_extract ZIP DEST: the updater's own UnzipAllFromFile on one package, with a progress
// sink that answers every entry's result as the installer's does and counts what it is told.
// bench_extract --staged ZIP DEST: the same package as an update of DEST the way the installer
// applies one: judged whole, unpacked into staging inside DEST, swapped in and committed.
#include <windows.h>

#include <cstdio>
#include <cwchar>

#include "bench/BenchReport.h"
#include "install/StagedInstall.h"
#include "install/Unzip.h"

namespace {

class CountingSink final : public IUnzipProgressSink {
 public:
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
  if (argc != 3 && !staged) {
    std::fprintf(stderr, "usage: bench_extract [--staged] ZIP DEST\n");
    return 2;
  }
  CountingSink sink;
  const BenchClock clock;
  InstallFailure failure;
  const uint32_t result = staged ? InstallStaged(ZipSource(argv[2]), argv[3], &sink, failure)
                                 : UnzipAllFromFile(argv[1], argv[2], &sink);
  const double seconds = clock.Seconds();
  std::printf("result=%u step=%u fault=%u entry=%d error=%lu seconds=%.3f entries=%u failures=%u",
              result, static_cast<unsigned>(failure.step),
              static_cast<unsigned>(failure.packageFault), static_cast<int>(failure.entry),
              static_cast<unsigned long>(failure.error), seconds, sink.steps, sink.failures);
  EndBenchLine(true);
  return result == UnzipOk ? 0 : 1;
}
