// The line under the progress bar, as the player reads it, and the speed it shows.
#include "ui/ProgressLine.h"

#include <gtest/gtest.h>

namespace {

// Speeds step by 1024: 12.5 * kMB is expected as "12.5 MB/s", 850 * 1024.0 as "850 KB/s".
constexpr double kMB = 1024.0 * 1024.0;

TEST(ProgressLine, TextForEachPhase) {
  const struct {
    const char* name;
    // Filled by position, so the rows depend on the field order: phase, percent, bytes per second,
    // seconds left, retry number, retry limit. A -1 drops its part from the text; 75 seconds reads
    // as 1 minute; retry 2 of 5 replaces percent and speed with "(2/5)". Verifying shows no speed
    // even when given one.
    ProgressLineState state;
    // Escapes keep the expected text independent of the source file's encoding.
    const wchar_t* text;
  } cases[] = {
      {"download with speed and minutes left",
       {ProgressPhase::kDownload, 45, 12.5 * kMB, 75, 0, 5},
       L"\u6b63\u5728\u4e0b\u8f7d 45% \u00b7 12.5 MB/s \u00b7 \u5269\u4f59\u7ea6 1 \u5206\u949f"},
      {"slow download, seconds left",
       {ProgressPhase::kDownload, 3, 850 * 1024.0, 40, 0, 5},
       L"\u6b63\u5728\u4e0b\u8f7d 3% \u00b7 850 KB/s \u00b7 \u5269\u4f59\u7ea6 40 \u79d2"},
      {"speed not known yet",
       {ProgressPhase::kDownload, 0, -1, -1, 0, 5},
       L"\u6b63\u5728\u4e0b\u8f7d 0%"},
      {"no length: no percent, no time left",
       {ProgressPhase::kDownload, -1, 2 * kMB, -1, 0, 5},
       L"\u6b63\u5728\u4e0b\u8f7d \u00b7 2.0 MB/s"},
      {"waiting for the second resume",
       {ProgressPhase::kDownload, 45, 12.5 * kMB, 75, 2, 5},
       L"\u7f51\u7edc\u4e2d\u65ad, \u6b63\u5728\u91cd\u8bd5 (2/5)"},
      {"verifying",
       {ProgressPhase::kVerify, 100, 12.5 * kMB, 0, 0, 5},
       L"\u6b63\u5728\u6821\u9a8c 100%"},
      {"installing", {ProgressPhase::kInstall, 80, -1, -1, 0, 5}, L"\u6b63\u5728\u5b89\u88c5 80%"},
  };
  for (const auto& c : cases) {
    // Names the row in a failure; EXPECT_EQ then lets the later rows still run.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ProgressLineText(c.state), c.text);
  }
}

}  // namespace
