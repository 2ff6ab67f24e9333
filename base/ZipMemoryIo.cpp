/*
 * Serves minizip's reads from a caller's memory block, through a stream that adds only the copying
 * to CZipReadStream.
 */
#include "base/ZipMemoryIo.h"

#include <cstring>
#include <new>

#include "base/ZipReadStream.h"

namespace {

class CMemoryStream : public CZipReadStream {
 public:
  explicit CMemoryStream(const ZipMemorySource& source)
      : CZipReadStream(source.size), data_(static_cast<const unsigned char*>(source.data)) {}

  // Needs no bounds check: Read cuts `count` to what is left and skips the call at zero, so an
  // empty source's null data is never touched.
  uint32_t ReadAt(uint64_t at, unsigned char* out, uint32_t count) override {
    std::memcpy(out, data_ + at, count);
    return count;
  }

 private:
  const unsigned char* const data_;
};

voidpf ZCALLBACK OpenMemory(voidpf, const void* source, int mode) {
  const auto* memory = static_cast<const ZipMemorySource*>(source);
  if (memory == nullptr || (mode & ZLIB_FILEFUNC_MODE_WRITE) != 0) return nullptr;
  if (memory->data == nullptr && memory->size != 0) return nullptr;
  // Cast to the base before it becomes void*, the type the shared callbacks cast back to.
  return static_cast<CZipReadStream*>(new (std::nothrow) CMemoryStream(*memory));
}

}  // namespace

void FillMemoryFileFunc(zlib_filefunc64_def* io) { FillZipReadFunctions(io, OpenMemory); }
