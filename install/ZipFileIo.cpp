#include "install/ZipFileIo.h"

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>

#include "app/UniqueHandle.h"
#include "install/ZipSeek.h"

namespace {

struct BufferedFile {
  UniqueFile file;
  uint64_t size = 0;
  uint64_t position = 0;
  uint64_t bufferStart = 0;
  uint32_t bufferLength = 0;
  bool shortRead = false;
  unsigned char buffer[kZipFileBufferSize];

  // Reads at `offset` in one call. 0 at the end or on failure.
  uint32_t ReadAt(uint64_t offset, void* out, uint32_t count) {
    OVERLAPPED at = {};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD got = 0;
    return ::ReadFile(file.get(), out, count, &got, &at) ? got : 0;
  }

  uint32_t Read(unsigned char* out, uint32_t count) {
    uint32_t done = 0;
    while (done < count) {
      if (position >= bufferStart && position < bufferStart + bufferLength) {
        const uint32_t offset = static_cast<uint32_t>(position - bufferStart);
        const uint32_t piece = std::min(count - done, bufferLength - offset);
        std::memcpy(out + done, buffer + offset, piece);
        done += piece;
        position += piece;
        continue;
      }
      if (count - done >= kZipFileBufferSize) {
        const uint32_t got = ReadAt(position, out + done, count - done);
        done += got;
        position += got;
        break;
      }
      bufferStart = position;
      bufferLength = ReadAt(position, buffer, kZipFileBufferSize);
      if (bufferLength == 0) break;
    }
    shortRead = done < count;
    return done;
  }
};

voidpf ZCALLBACK OpenArchiveFile(voidpf, const void* path, int mode) {
  if (path == nullptr || (mode & ZLIB_FILEFUNC_MODE_WRITE) != 0) return nullptr;
  UniqueFile file(::CreateFileW(static_cast<const wchar_t*>(path), GENERIC_READ, FILE_SHARE_READ,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  LARGE_INTEGER size;
  if (!file || !::GetFileSizeEx(file.get(), &size)) return nullptr;
  auto* stream = new (std::nothrow) BufferedFile;
  if (stream == nullptr) return nullptr;
  stream->file = std::move(file);
  stream->size = static_cast<uint64_t>(size.QuadPart);
  return stream;
}

uLong ZCALLBACK ReadBuffered(voidpf, voidpf stream, void* buffer, uLong size) {
  return static_cast<BufferedFile*>(stream)->Read(static_cast<unsigned char*>(buffer), size);
}

uLong ZCALLBACK WriteNothing(voidpf, voidpf, const void*, uLong) { return 0; }

ZPOS64_T ZCALLBACK TellBuffered(voidpf, voidpf stream) {
  return static_cast<BufferedFile*>(stream)->position;
}

long ZCALLBACK SeekBuffered(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
  auto* file = static_cast<BufferedFile*>(stream);
  return ResolveZipSeek(file->position, file->size, offset, origin, file->position) ? 0 : -1;
}

int ZCALLBACK CloseBuffered(voidpf, voidpf stream) {
  delete static_cast<BufferedFile*>(stream);
  return 0;
}

// minizip asks after a read that came back short. Its byte readers take a plain end of file
// for success, which would let it read the fields of a cut-off end record as zeros.
int ZCALLBACK BufferedError(voidpf, voidpf stream) {
  return static_cast<BufferedFile*>(stream)->shortRead ? 1 : 0;
}

}  // namespace

void FillBufferedFileFunc(zlib_filefunc64_def* io) {
  io->zopen64_file = OpenArchiveFile;
  io->zread_file = ReadBuffered;
  io->zwrite_file = WriteNothing;
  io->ztell64_file = TellBuffered;
  io->zseek64_file = SeekBuffered;
  io->zclose_file = CloseBuffered;
  io->zerror_file = BufferedError;
  io->opaque = nullptr;
}
