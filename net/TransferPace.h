// The slowest a transfer may run: a server that trickles a byte now and then keeps every
// per-read time-out from firing, so the download itself must end a transfer that crawls.
#pragma once

#include <windows.h>

#include <cstdint>
#include <deque>

// A transfer that receives fewer than kPaceMinBytes in any kPaceWindowMs fails.
constexpr uint64_t kPaceMinBytes = 1024;
constexpr ULONGLONG kPaceWindowMs = 30000;
// At most one sample a second: a window's start is known to within this, in the transfer's
// favour, and about 31 samples are kept whatever the speed.
constexpr ULONGLONG kPaceSampleMs = 1000;

class TransferPace {
 public:
  // The transfer starts at `startMs` (GetTickCount64's clock) with nothing received.
  explicit TransferPace(ULONGLONG startMs);

  // Counts `bytes` received at `nowMs` (never earlier than the last call). False when a span of
  // kPaceWindowMs that ended since the last call saw fewer than kPaceMinBytes: the transfer must
  // end.
  [[nodiscard]] bool Record(uint64_t bytes, ULONGLONG nowMs);

 private:
  struct Sample {
    ULONGLONG ms;
    uint64_t total;
  };
  std::deque<Sample> samples_;
  uint64_t total_ = 0;
  ULONGLONG bucketStartMs_ = 0;
};
