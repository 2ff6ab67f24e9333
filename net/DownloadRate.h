// The speed of a download and its time left, for the player to see.
#pragma once

#include <windows.h>

#include <cstdint>
#include <deque>

// The speed of a download and its time left, from the bytes it has at each moment: the bytes of
// the last few seconds over their span, so that a pause shows at once and a burst does not last.
class DownloadRate {
 public:
  // The download holds `received` bytes of `length` (-1: unknown) at `nowMs` (GetTickCount64's
  // clock, never earlier than the last call); fewer bytes than before start the measure again.
  void Record(uint64_t received, int64_t length, ULONGLONG nowMs);
  // Bytes per second; below 0 until a span of at least kLeastSpanMs has been seen.
  double BytesPerSecond() const;
  // Whole seconds until the length is reached at this speed; -1 when either is not known.
  int64_t SecondsLeft() const;

  static constexpr ULONGLONG kSpanMs = 5000;
  static constexpr ULONGLONG kLeastSpanMs = 1000;

 private:
  struct Sample {
    ULONGLONG ms;
    uint64_t received;
  };
  std::deque<Sample> samples_;
  int64_t length_ = -1;
};
