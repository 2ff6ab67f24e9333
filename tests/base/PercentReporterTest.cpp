// Whole percents reported once each, from a run of progress calls.
#include "base/PercentReporter.h"

#include <gtest/gtest.h>

namespace {

struct Step {
  uint64_t done;
  uint64_t total;
  bool reported;
  int percent;
};

TEST(PercentReporter, ReportsEachWholePercentOnce) {
  const Step kSteps[] = {
      {0, 1000, true, 0},
      {9, 1000, false, 0},  // still 0.9 %
      {10, 1000, true, 1},
      {999, 1000, true, 99},   // truncated, never rounded up to a finish not yet reached
      {999, 1000, false, 99},  // the same call twice
      {1000, 1000, true, 100},
      {5, 0, false, 100},  // nothing to do counts as done
      {3, 7, true, 42},
      {3'000'000'000'000ULL, 6'000'000'000'000ULL, true, 50},  // beyond 32 bits
  };
  PercentReporter reporter;
  for (const Step& s : kSteps) {
    SCOPED_TRACE(testing::Message() << s.done << " of " << s.total);
    int percent = -1;
    EXPECT_EQ(reporter.Update(s.done, s.total, percent), s.reported);
    EXPECT_EQ(percent, s.percent);
  }
}

}  // namespace
