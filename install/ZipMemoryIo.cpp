/*
 * Lets minizip read an archive that lies in memory, through a table of callbacks. Opening makes a
 * MemoryStream that the other callbacks receive as their stream, and closing deletes it. Reads and
 * seeks both move its position, and each read records whether it came back short for the error
 * callback to report.
 */
#include "install/ZipMemoryIo.h"

#include <cstdint>
#include <cstring>
#include <new>

#include "install/ZipSeek.h"

namespace {

// Borrows the archive's bytes, which must outlive the stream. `position` never passes `size`:
// reads stop there and ResolveZipSeek refuses a target beyond it.
struct MemoryStream {
  const unsigned char* data;
  uint64_t size;
  uint64_t position;
  bool shortRead;
};

// The path argument is really a ZipMemorySource; its fields are copied, so it is not needed after
// opening.
voidpf ZCALLBACK OpenMemory(voidpf, const void* source, int mode) {
  const auto* memory = static_cast<const ZipMemorySource*>(source);
  if (memory == nullptr || (mode & ZLIB_FILEFUNC_MODE_WRITE) != 0) return nullptr;
  // Null data is accepted with size 0, as an empty archive.
  if (memory->data == nullptr && memory->size != 0) return nullptr;
  return new (std::nothrow)
      MemoryStream{static_cast<const unsigned char*>(memory->data), memory->size, 0, false};
}

uLong ZCALLBACK ReadMemory(voidpf, voidpf stream, void* buffer, uLong size) {
  auto* memory = static_cast<MemoryStream*>(stream);
  const uint64_t left = memory->size - memory->position;
  // With 10 bytes left, a request for 16 copies 10 and sets shortRead.
  const uLong count = left < size ? static_cast<uLong>(left) : size;
  // An empty archive may have null data, which memcpy must not be given.
  if (count != 0) std::memcpy(buffer, memory->data + memory->position, count);
  memory->position += count;
  memory->shortRead = count < size;
  return count;
}

uLong ZCALLBACK WriteMemory(voidpf, voidpf, const void*, uLong) { return 0; }

ZPOS64_T ZCALLBACK TellMemory(voidpf, voidpf stream) {
  return static_cast<MemoryStream*>(stream)->position;
}

long ZCALLBACK SeekMemory(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
  auto* memory = static_cast<MemoryStream*>(stream);
  // The position is both input and target; a refused seek leaves it unchanged.
  return ResolveZipSeek(memory->position, memory->size, offset, origin, memory->position) ? 0 : -1;
}

int ZCALLBACK CloseMemory(voidpf, voidpf stream) {
  delete static_cast<MemoryStream*>(stream);
  return 0;
}

// minizip asks after a read that came back short. Its byte readers take a plain end of data
// for success, which would let it read the fields of a cut-off end record as zeros.
int ZCALLBACK MemoryError(voidpf, voidpf stream) {
  return static_cast<MemoryStream*>(stream)->shortRead ? 1 : 0;
}

}  // namespace

void FillMemoryFileFunc(zlib_filefunc64_def* io) {
  io->zopen64_file = OpenMemory;
  io->zread_file = ReadMemory;
  io->zwrite_file = WriteMemory;
  io->ztell64_file = TellMemory;
  io->zseek64_file = SeekMemory;
  io->zclose_file = CloseMemory;
  io->zerror_file = MemoryError;
  io->opaque = nullptr;
}
