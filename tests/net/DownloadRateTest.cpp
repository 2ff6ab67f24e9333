// The speed and time left a download shows, from the bytes it has at each moment.
#include "net/DownloadRate.h"

#include <gtest/gtest.h>

namespace {

constexpr double kMB = 1024.0 * 1024.0;

TEST(DownloadRate, IsTheLastSecondsOverTheirSpan) {
  DownloadRate rate;
  rate.Record(0, 100 * 1024 * 1024, 0);
  rate.Record(1024 * 1024, 100 * 1024 * 1024, 500);
  EXPECT_LT(rate.BytesPerSecond(), 0) << "half a second is too short to tell";
  EXPECT_EQ(rate.SecondsLeft(), -1);
  // 2 MB/s for 10 s.
  for (ULONGLONG ms = 1000; ms <= 10000; ms += 1000) {
    rate.Record(ms * 2 * 1024 * 1024 / 1000, 100 * 1024 * 1024, ms);
  }
  EXPECT_DOUBLE_EQ(rate.BytesPerSecond(), 2 * kMB);
  EXPECT_EQ(rate.SecondsLeft(), 40);
  // A pause of 5 s with nothing: the old burst is gone from the span.
  rate.Record(20 * 1024 * 1024, 100 * 1024 * 1024, 15000);
  EXPECT_DOUBLE_EQ(rate.BytesPerSecond(), 0);
  EXPECT_EQ(rate.SecondsLeft(), -1);
  // Fewer bytes than before (a start over) measure afresh.
  rate.Record(0, 100 * 1024 * 1024, 16000);
  EXPECT_LT(rate.BytesPerSecond(), 0);
}

}  // namespace
