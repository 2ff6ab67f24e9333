// The slowest pace a transfer may keep, fed with the arrival times a real connection would give.
#include "net/TransferPace.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct Arrival {
  ULONGLONG ms;
  uint64_t bytes;
};

struct PaceCase {
  const char* name;
  std::vector<Arrival> arrivals;
  // Index of the first arrival the pace refuses; -1: all accepted.
  int firstRefused;
};

// `count` arrivals of `bytes` each, `stepMs` apart, the first at `fromMs`.
std::vector<Arrival> Steady(ULONGLONG fromMs, ULONGLONG stepMs, uint64_t bytes, int count) {
  std::vector<Arrival> arrivals;
  // Index i arrives at fromMs + stepMs * i, so Steady(1000, 1000, 1, 40) reaches 30000 ms at index
  // 29.
  for (int i = 0; i < count; ++i) arrivals.push_back({fromMs + stepMs * i, bytes});
  return arrivals;
}

// The times are not sorted, so the second list has to start after the first ends. Its indexes
// shift by the first list's length: behind the single package arrival, index 31 is the trickle's
// byte at 31000 ms.
std::vector<Arrival> Joined(std::vector<Arrival> a, const std::vector<Arrival>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The indexes follow from 1024 bytes per 30000 ms: 30 arrivals of 34 bytes make 1020, so index 29
// is refused, while 30 of 40 bytes make 1200. In the 40 s silence case, the 2000 bytes arriving at
// 70000 ms do not make up for the gap before them.
const PaceCase kCases[] = {
    {"one byte a second fails once a window has passed", Steady(1000, 1000, 1, 40), 29},
    {"a byte every 4.9 s fails at the first arrival past the window", Steady(4900, 4900, 1, 10), 6},
    {"34 bytes a second: too slow", Steady(1000, 1000, 34, 40), 29},
    {"40 bytes a second: fast enough", Steady(1000, 1000, 40, 120), -1},
    {"a fast transfer", Steady(1, 1, 8192, 100000), -1},
    {"a fast transfer starting late", Steady(25000, 1, 8192, 100000), -1},
    {"a whole package in the first window, then a trickle",
     Joined({{10, 5000000}}, Steady(1000, 1000, 1, 60)), 31},
    {"a fast start does not buy a slow window later",
     Joined(Steady(100, 100, 8192, 100), Steady(11000, 1000, 10, 60)), 129},
    {"nothing for 29 s, then enough", {{29000, 1}, {29500, 2000}, {45000, 2000}}, -1},
    {"a burst, then 40 s of silence", {{29000, 1}, {29500, 2000}, {70000, 2000}}, 2},
    {"a trickle in the first window is caught even after a fast second",
     {{500, 10}, {29900, 10}, {30100, 1}},
     2},
    {"a silent window ends it at the next arrival", {{1000, 5000}, {40000, 1}}, 1},
    {"the closing empty piece after a slow window", {{1000, 100}, {31500, 0}}, 1},
};

TEST(TransferPace, Table) {
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    TransferPace pace(0);
    int refused = -1;
    // Ends at the first refusal, so `refused` keeps that index; it stays -1 when every arrival is
    // accepted.
    for (size_t i = 0; i < c.arrivals.size() && refused < 0; ++i) {
      if (!pace.Record(c.arrivals[i].bytes, c.arrivals[i].ms)) refused = static_cast<int>(i);
    }
    EXPECT_EQ(refused, c.firstRefused);
  }
}

// The table's expected indexes depend on both values, so a new bound means working the cases out
// again.
TEST(TransferPace, ConstantsAreTheAnnouncedBound) {
  EXPECT_EQ(kPaceMinBytes, 1024u);
  EXPECT_EQ(kPaceWindowMs, 30000u);
}

}  // namespace
