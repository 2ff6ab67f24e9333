// A read-only minizip I/O layer over an archive held in memory, read where it lies.
#pragma once

#include <cstddef>

#include "ioapi.h"

struct ZipMemorySource {
  const void* data = nullptr;
  size_t size = 0;
};

// Fills `io` for unzOpen2_64(&source, io): the "path" minizip passes to the open function is
// the ZipMemorySource, which must outlive the open archive. No byte is copied or written.
void FillMemoryFileFunc(zlib_filefunc64_def* io);
