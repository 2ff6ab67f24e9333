// The little-endian fields of the formats the program reads (ZIP records and extra fields, the
// disk cache's index): Le16(p) is the 16-bit field at p. `p` must hold the field's whole width.
#pragma once

#include <cstdint>

inline uint32_t Le16(const unsigned char* p) { return p[0] | (p[1] << 8); }

inline uint32_t Le32(const unsigned char* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

inline uint64_t Le64(const unsigned char* p) {
  return Le32(p) | (static_cast<uint64_t>(Le32(p + 4)) << 32);
}
