// What the extractor's two read-only minizip I/O layers share: a stream of known size read from
// a position, and the minizip callbacks around it. Each layer brings its own open function.
#pragma once

#include <cstdint>

#include "ioapi.h"

class CZipReadStream {
 public:
  explicit CZipReadStream(uint64_t size) : size_(size) {}
  virtual ~CZipReadStream() = default;
  CZipReadStream(const CZipReadStream&) = delete;
  CZipReadStream& operator=(const CZipReadStream&) = delete;

  // Up to `count` bytes from `at` (below the size) into `out`; fewer only at the end or when
  // the source cannot be read.
  virtual uint32_t ReadAt(uint64_t at, unsigned char* out, uint32_t count) = 0;

  // Reads at the position and moves it on. A short read is remembered for minizip, whose byte
  // readers take a plain end of data for success and ask about errors only then: without it
  // the fields of a cut-off end record would read as zeros.
  uint32_t Read(void* out, uint32_t count);
  // minizip's seek: false for an unknown origin or a target before the start or past the end,
  // which minizip then takes for a damaged archive. From the current position an offset whose
  // top bit is set goes back, as fseek reads the negative long minizip casts to it.
  bool Seek(ZPOS64_T offset, int origin);
  uint64_t position() const { return position_; }
  bool shortRead() const { return shortRead_; }

 private:
  const uint64_t size_;
  uint64_t position_ = 0;
  bool shortRead_ = false;
};

// Fills `io` with the shared callbacks and `open`, which answers a new CZipReadStream (closed
// and deleted by minizip through the close callback) or null.
void FillZipReadFunctions(zlib_filefunc64_def* io, open64_file_func open);
