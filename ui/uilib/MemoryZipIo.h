// A read-only minizip I/O layer over a byte range in memory, so that a ZIP archive held in the
// program's resources is read without a temporary file.
#pragma once

#include <ioapi.h>

#include <cstddef>

namespace UiLib {

// The bytes the layer reads; they must outlive every archive opened over them.
struct MemoryZipSource {
  const unsigned char* data = nullptr;
  size_t size = 0;
};

// Fills `functions` so that unzOpen2_64 reads `source`; the path given to unzOpen2_64 is
// not used.
void FillMemoryZipFunctions(zlib_filefunc64_def* functions, const MemoryZipSource* source);

}  // namespace UiLib
