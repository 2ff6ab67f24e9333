/*
 * Keeps a sliding window of samples: the speed comes from its two ends alone, and the time left
 * divides the missing bytes by that speed.
 */
#include "net/DownloadRate.h"

#include <cmath>

void DownloadRate::Record(uint64_t received, int64_t length, ULONGLONG nowMs) {
  // Across a drop, the unsigned subtraction in BytesPerSecond could wrap to a huge speed.
  if (!samples_.empty() && received < samples_.back().received) samples_.clear();
  length_ = length;
  samples_.push_back({nowMs, received});
  // The oldest sample kept is the newest one at least a span old.
  while (samples_.size() > 2 && nowMs - samples_[1].ms >= kSpanMs) samples_.pop_front();
}

double DownloadRate::BytesPerSecond() const {
  if (samples_.size() < 2) return -1;
  const Sample& first = samples_.front();
  const Sample& last = samples_.back();
  if (last.ms - first.ms < kLeastSpanMs) return -1;
  return static_cast<double>(last.received - first.received) * 1000.0 /
         static_cast<double>(last.ms - first.ms);
}

int64_t DownloadRate::SecondsLeft() const {
  const double speed = BytesPerSecond();
  if (length_ < 0 || speed <= 0 || samples_.empty()) return -1;
  const uint64_t left = static_cast<uint64_t>(length_) > samples_.back().received
                            ? static_cast<uint64_t>(length_) - samples_.back().received
                            : 0;
  // Rounded up, 2500 bytes left at 1000 per second give 3; 0 means nothing is left.
  return static_cast<int64_t>(std::ceil(static_cast<double>(left) / speed));
}
