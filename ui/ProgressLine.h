// The line of text under the progress bar: the phase, the percent, and while the package comes
// its speed and the time left, or that the network broke and the download tries again.
#pragma once

#include <windows.h>

#include <cstdint>
#include <deque>
#include <string>

enum class ProgressPhase { kDownload, kVerify, kInstall };

struct ProgressLineState {
  ProgressPhase phase = ProgressPhase::kDownload;
  int percent = -1;            // -1: not known (a download without a length)
  double bytesPerSecond = -1;  // the download's speed; below 0: not known yet
  int64_t secondsLeft = -1;    // the download's time left; below 0: not known
  uint32_t retry = 0;          // the resume waited for (1 for the first), 0 while bytes come
  uint32_t retries = 0;        // the most resumes
};

// "正在下载 45% · 12.5 MB/s · 剩余约 1 分钟", "正在安装 80%", "网络中断, 正在重试 (2/5)".
std::wstring ProgressLineText(const ProgressLineState& state);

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
