/*
 * Turns minizip's C callbacks into calls on a CZipReadStream, which minizip carries as an opaque
 * pointer. Read and Seek keep the position between zero and the size, and ReadAt of the derived
 * class fetches the bytes. The close callback deletes the stream, so it must be the last call on
 * it.
 */
#include "base/ZipReadStream.h"

namespace {

CZipReadStream* Of(voidpf stream) { return static_cast<CZipReadStream*>(stream); }

uLong ZCALLBACK ReadStream(voidpf, voidpf stream, void* buffer, uLong size) {
  return Of(stream)->Read(buffer, size);
}

uLong ZCALLBACK WriteNothing(voidpf, voidpf, const void*, uLong) { return 0; }

ZPOS64_T ZCALLBACK TellStream(voidpf, voidpf stream) { return Of(stream)->position(); }

long ZCALLBACK SeekStream(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
  return Of(stream)->Seek(offset, origin) ? 0 : -1;
}

int ZCALLBACK CloseStream(voidpf, voidpf stream) {
  delete Of(stream);
  return 0;
}

int ZCALLBACK StreamError(voidpf, voidpf stream) { return Of(stream)->shortRead() ? 1 : 0; }

}  // namespace

uint32_t CZipReadStream::Read(void* out, uint32_t count) {
  // Cannot wrap, since the position never passes the size.
  const uint64_t left = size_ - position_;
  const uint32_t wanted = left < count ? static_cast<uint32_t>(left) : count;
  const uint32_t got =
      wanted == 0 ? 0 : ReadAt(position_, static_cast<unsigned char*>(out), wanted);
  position_ += got;
  // Measured against the full request: 10 bytes asked for with 4 left returns 4 and sets the flag.
  // The next Read sets it anew; Seek leaves it alone.
  shortRead_ = got < count;
  return got;
}

bool CZipReadStream::Seek(ZPOS64_T offset, int origin) {
  uint64_t base = 0;
  switch (origin) {
    case ZLIB_FILEFUNC_SEEK_SET:
      base = 0;
      break;
    case ZLIB_FILEFUNC_SEEK_CUR:
      // minizip moves back by a negative long cast to the unsigned offset, as fseek takes it:
      // after handing out an entry's extra field it steps back to walk it again.
      if (static_cast<int64_t>(offset) < 0) {
        // Unsigned negation: an offset of 2^64 - 4 gives 4 bytes back.
        const uint64_t back = 0 - offset;
        if (back > position_) return false;
        position_ -= back;
        return true;
      }
      base = position_;
      break;
    case ZLIB_FILEFUNC_SEEK_END:
      base = size_;
      break;
    default:
      return false;
  }
  // Compared by subtraction because base + offset could overflow. A target exactly at the end is
  // allowed.
  if (offset > size_ - base) return false;
  position_ = base + offset;
  return true;
}

void FillZipReadFunctions(zlib_filefunc64_def* io, open64_file_func open) {
  io->zopen64_file = open;
  io->zread_file = ReadStream;
  io->zwrite_file = WriteNothing;
  io->ztell64_file = TellStream;
  io->zseek64_file = SeekStream;
  io->zclose_file = CloseStream;
  io->zerror_file = StreamError;
  io->opaque = nullptr;
}
