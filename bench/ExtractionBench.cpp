// bench_extract ZIP DEST: the updater's own UnzipAllFromFile on one package, with a progress
// sink that, like the installer's, answers 0 to every entry and counts what it is told.
#include <windows.h>

#include <cstdio>

#include "bench/ExtractionBenchReport.h"
#include "install/Unzip.h"

namespace {

class CountingSink final : public IUnzipProgressSink {
 public:
  uint32_t OnExtractProgress(int, int, const std::wstring&, uint32_t entryResult) override {
    ++steps;
    if (entryResult != UnzipOk) ++failures;
    return 0;
  }
  unsigned steps = 0;
  unsigned failures = 0;
};

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: bench_extract ZIP DEST\n");
    return 2;
  }
  CountingSink sink;
  const LARGE_INTEGER start = ExtractionBenchStart();
  const uint32_t result = UnzipAllFromFile(argv[1], argv[2], &sink);
  const double seconds = ExtractionBenchSeconds(start);
  std::printf("result=%u seconds=%.3f entries=%u failures=%u", result, seconds, sink.steps,
              sink.failures);
  PrintExtractionBenchMemory();
  return result == UnzipOk ? 0 : 1;
}
