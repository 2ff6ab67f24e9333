/*
 * Rounds progress down, 199 of 200 giving 99, and flags a changed percent.
 */
#include "base/PercentReporter.h"

bool PercentReporter::Update(uint64_t done, uint64_t total, int& percent) {
  percent = total == 0 ? 100 : static_cast<int>(done * 100 / total);
  if (percent == last_) return false;
  last_ = percent;
  return true;
}
