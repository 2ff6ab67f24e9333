#include "base/FormatString.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <vector>

std::string FormatString(std::string format, ...) {
  if (format.empty()) return std::string();
  size_t size = format.size() * 2;
  // Two passes always suffice once the formatter has said how long the output is; a third is
  // allowed for safety, and an error ends the formatting instead of retrying without bound.
  for (int pass = 0; pass < 3; ++pass) {
    std::vector<char> buffer(size, '\0');
    va_list args;
    va_start(args, format);
    int n = vsnprintf(buffer.data(), size, format.c_str(), args);
    va_end(args);
    if (n < 0) return std::string();
    if (static_cast<size_t>(n) < size) return std::string(buffer.data());
    size = static_cast<size_t>(n) + 1;
  }
  return std::string();
}
