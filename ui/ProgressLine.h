// The line of text under the progress bar: the phase, the percent, and while the package comes
// its speed and the time left, or that the network broke and the download tries again.
#pragma once

#include <cstdint>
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
