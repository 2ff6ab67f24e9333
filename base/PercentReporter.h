// Progress as whole percents, reported once per percent however often progress arrives: the
// window is told of each step it can show and of nothing else.
#pragma once

#include <cstdint>

class PercentReporter {
 public:
  // Sets `percent` to the whole percent `done` of `total` makes (100 when `total` is 0); true
  // when it differs from the one the call before gave, so that it is worth reporting.
  [[nodiscard]] bool Update(uint64_t done, uint64_t total, int& percent);

 private:
  int last_ = -1;
};
