// The updater's own download, as the installer makes it: one reference on the shared manager,
// HttpDownloadToFile with a progress callback, the reference released.
//   bench_download_engine <url> <target file>
#include "bench/BenchReport.h"
#include "net/HttpDownload.h"
#include "net/NetResManager.h"

#include <cstdio>
#include <cwchar>

namespace {

struct ProgressCount {
  uint64_t calls = 0;
  // Calls that reported new bytes (one per piece), and calls that reported none (the closing
  // call; a piece without its own call would show as missing here).
  uint64_t growing = 0;
  uint64_t zero = 0;
  uint64_t last = 0;
};

bool CountProgress(const DownloadProgress& progress, void* context) {
  ProgressCount* count = static_cast<ProgressCount*>(context);
  const uint64_t received = progress.received;
  ++count->calls;
  if (received > count->last) {
    ++count->growing;
  } else {
    ++count->zero;
  }
  count->last = received;
  return true;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) {
    std::fwprintf(stderr, L"usage: bench_download_engine <url> <target file>\n");
    return 2;
  }
  const BenchClock clock;
  ProgressCount count;
  AcquireNetResManager();
  DownloadOutcome outcome;
  const bool ok = HttpDownloadToFile(argv[1], argv[2], &CountProgress, &count, &outcome);
  ReleaseNetResManager();
  const double seconds = clock.Seconds();
  std::printf("received=%llu resumes=%u ", static_cast<unsigned long long>(outcome.received),
              outcome.resumes);
  PrintDownloadBenchLine(ok, seconds, count.last, count.growing, count.calls, count.zero);
  return ok ? 0 : 1;
}
