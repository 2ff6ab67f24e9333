#include "net/TransferPace.h"

TransferPace::TransferPace(ULONGLONG startMs) { samples_.push_back({startMs, 0}); }

bool TransferPace::Record(uint64_t bytes, ULONGLONG nowMs) {
  // The span that ends right before this arrival is the emptiest one ending since the last
  // arrival. Its start is read from the newest sample at least a window old.
  while (samples_.size() >= 2 && nowMs - samples_[1].ms >= kPaceWindowMs) samples_.pop_front();
  const Sample& base = samples_.front();
  if (nowMs - base.ms >= kPaceWindowMs && total_ - base.total < kPaceMinBytes) return false;
  total_ += bytes;
  // The start sample stays as it is; later arrivals within a second of a sample's first one
  // move that sample along instead of adding another.
  if (samples_.size() == 1 || nowMs - bucketStartMs_ >= kPaceSampleMs) {
    samples_.push_back({nowMs, total_});
    bucketStartMs_ = nowMs;
  } else {
    samples_.back() = {nowMs, total_};
  }
  return true;
}
