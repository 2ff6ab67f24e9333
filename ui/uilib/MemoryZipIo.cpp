/*
 * Gives minizip a set of file callbacks that serve an archive straight out of a byte range.
 * FillMemoryZipFunctions puts the source in the opaque slot; Open receives it there and makes a
 * small stream object with a position of its own, which the later callbacks get back until Close
 * deletes it. The source is neither changed nor freed here, so several streams can read it, each
 * at its own place.
 */
#include "ui/uilib/MemoryZipIo.h"

#include <cstring>

namespace UiLib {

namespace {

// One open stream: the source and a read position.
struct MemoryStream {
  const MemoryZipSource* source;
  ZPOS64_T position;
};

// A mode with the write bit set gives null, which minizip takes as a failed open.
voidpf ZCALLBACK Open(voidpf opaque, const void* /*path*/, int mode) {
  if ((mode & ZLIB_FILEFUNC_MODE_READWRITEFILTER) != ZLIB_FILEFUNC_MODE_READ) return nullptr;
  return new MemoryStream{static_cast<const MemoryZipSource*>(opaque), 0};
}

uLong ZCALLBACK Read(voidpf /*opaque*/, voidpf stream, void* buffer, uLong size) {
  auto* s = static_cast<MemoryStream*>(stream);
  if (s->position >= s->source->size) return 0;
  ZPOS64_T left = s->source->size - s->position;
  // The count is cut at the end of the data: with 10 bytes left and 64 asked for, 10 are copied
  // and the next call returns 0.
  uLong n = left < size ? static_cast<uLong>(left) : size;
  memcpy(buffer, s->source->data + s->position, n);
  s->position += n;
  return n;
}

uLong ZCALLBACK Write(voidpf, voidpf, const void*, uLong) { return 0; }

ZPOS64_T ZCALLBACK Tell(voidpf /*opaque*/, voidpf stream) {
  return static_cast<MemoryStream*>(stream)->position;
}

long ZCALLBACK Seek(voidpf /*opaque*/, voidpf stream, ZPOS64_T offset, int origin) {
  auto* s = static_cast<MemoryStream*>(stream);
  ZPOS64_T base = 0;
  switch (origin) {
    case ZLIB_FILEFUNC_SEEK_SET:
      base = 0;
      break;
    case ZLIB_FILEFUNC_SEEK_CUR:
      base = s->position;
      break;
    case ZLIB_FILEFUNC_SEEK_END:
      base = s->source->size;
      break;
    default:
      return -1;
  }
  // The sum is unsigned, so a step back arrives as a wrapped offset: position 10 plus -4 gives 6.
  // A target before the start wraps to a huge number and fails the same test as one past the end;
  // the end itself is allowed.
  ZPOS64_T target = base + offset;
  if (target > s->source->size) return -1;
  s->position = target;
  return 0;
}

int ZCALLBACK Close(voidpf /*opaque*/, voidpf stream) {
  delete static_cast<MemoryStream*>(stream);
  return 0;
}

int ZCALLBACK Error(voidpf, voidpf) { return 0; }

}  // namespace

void FillMemoryZipFunctions(zlib_filefunc64_def* functions, const MemoryZipSource* source) {
  functions->zopen64_file = Open;
  functions->zread_file = Read;
  functions->zwrite_file = Write;
  functions->ztell64_file = Tell;
  functions->zseek64_file = Seek;
  functions->zclose_file = Close;
  functions->zerror_file = Error;
  functions->opaque = const_cast<MemoryZipSource*>(source);
}

}  // namespace UiLib
