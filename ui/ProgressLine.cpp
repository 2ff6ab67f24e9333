/*
 * Builds the text under the progress bar from a ProgressLineState. A download that waits to resume
 * gives the retry notice and nothing else; otherwise a phase label comes first and the known
 * figures are appended to it. A percent, speed or time below 0 means unknown and is left out.
 */
#include "ui/ProgressLine.h"

#include <cmath>
#include <cwchar>

#include "base/ResourceText.h"

namespace {

std::wstring Printed(const wchar_t* format, double value) {
  wchar_t text[64] = {};
  swprintf(text, sizeof(text) / sizeof(text[0]), format, value);
  return text;
}

// "12.5 MB/s" from 1 MB/s on, "850 KB/s" below.
std::wstring SpeedText(double bytesPerSecond) {
  constexpr double kMB = 1024.0 * 1024.0;
  // The unit is chosen before rounding, so a speed just under 1 MB/s prints as "1024 KB/s".
  if (bytesPerSecond >= kMB) return Printed(L"%.1f MB/s", bytesPerSecond / kMB);
  return Printed(L"%.0f KB/s", bytesPerSecond / 1024.0);
}

// "剩余约 1 分钟" from a minute on (rounded), "剩余约 40 秒" below.
std::wstring TimeLeftText(int64_t seconds) {
  if (seconds >= 60) {
    // 90 seconds are 1.5 minutes and show as 2; 89 show as 1.
    return ResourceText(IDS_PROGRESS_MINUTES_LEFT,
                        std::to_wstring(static_cast<int64_t>(std::llround(seconds / 60.0))));
  }
  // A remainder of 0 is shown as 1 second.
  return ResourceText(IDS_PROGRESS_SECONDS_LEFT, std::to_wstring(seconds < 1 ? 1 : seconds));
}

}  // namespace

std::wstring ProgressLineText(const ProgressLineState& state) {
  if (state.phase == ProgressPhase::kDownload && state.retry > 0) {
    return ResourceText(IDS_PROGRESS_RETRYING,
                        std::to_wstring(state.retry) + L"/" + std::to_wstring(state.retries));
  }
  const UINT phase = state.phase == ProgressPhase::kDownload ? IDS_PROGRESS_DOWNLOADING
                     : state.phase == ProgressPhase::kVerify ? IDS_PROGRESS_VERIFYING
                                                             : IDS_PROGRESS_INSTALLING;
  std::wstring line = ResourceText(phase);
  if (state.percent >= 0) line += L" " + std::to_wstring(state.percent) + L"%";
  // Without a speed the time left is dropped too, even if it is set.
  if (state.phase != ProgressPhase::kDownload || state.bytesPerSecond < 0) return line;
  line += L" \u00b7 " + SpeedText(state.bytesPerSecond);
  if (state.secondsLeft >= 0) line += L" \u00b7 " + TimeLeftText(state.secondsLeft);
  return line;
}
