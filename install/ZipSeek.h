// The one seek rule of the extractor's read-only minizip I/O layers.
#pragma once

#include <cstdint>

#include "ioapi.h"

// Where a minizip seek of `offset` from `origin` lands in a stream of `size` bytes read up to
// `position`. False for an unknown origin or a target past the end, which minizip then takes
// for a damaged archive.
inline bool ResolveZipSeek(uint64_t position, uint64_t size, ZPOS64_T offset, int origin,
                           uint64_t& target) {
  uint64_t base = 0;
  switch (origin) {
    case ZLIB_FILEFUNC_SEEK_SET:
      base = 0;
      break;
    case ZLIB_FILEFUNC_SEEK_CUR:
      base = position;
      break;
    case ZLIB_FILEFUNC_SEEK_END:
      base = size;
      break;
    default:
      return false;
  }
  if (offset > size - base) return false;
  target = base + offset;
  return true;
}
