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
  struct Block {
    uint64_t start = UINT64_MAX;
    uint32_t length = 0;
    uint32_t lastUse = 0;
    unsigned char bytes[kZipFileBlockSize];
  };

  UniqueFile file;
  uint64_t size = 0;
  uint64_t position = 0;     // where minizip reads next
  uint64_t filePointer = 0;  // where the handle's own pointer stands
  uint32_t uses = 0;
  bool shortRead = false;
  Block blocks[kZipFileBlocks];

  // The block that begins at `start`, read when not cached; null when it cannot be read.
  // Plain reads at the handle's pointer: under Wine a read that names its offset in an
  // OVERLAPPED costs a wineserver round trip for the completion it might owe.
  Block* Fetch(uint64_t start) {
    Block* victim = &blocks[0];
    for (Block& block : blocks) {
      if (block.start == start) {
        block.lastUse = ++uses;
        return &block;
      }
      if (block.lastUse < victim->lastUse) victim = &block;
    }
    if (filePointer != start) {
      LARGE_INTEGER to;
      to.QuadPart = static_cast<LONGLONG>(start);
      if (!::SetFilePointerEx(file.get(), to, nullptr, FILE_BEGIN)) return nullptr;
      filePointer = start;
    }
    DWORD got = 0;
    victim->start = UINT64_MAX;
    if (!::ReadFile(file.get(), victim->bytes, kZipFileBlockSize, &got, nullptr)) return nullptr;
    filePointer += got;
    victim->start = start;
    victim->length = got;
    victim->lastUse = ++uses;
    return victim;
  }

  uint32_t Read(unsigned char* out, uint32_t count) {
    uint32_t done = 0;
    while (done < count) {
      const uint64_t start = position - position % kZipFileBlockSize;
      const uint32_t offset = static_cast<uint32_t>(position - start);
      // Most reads are a few bytes of a header in the block the last one used.
      if (last_ == nullptr || last_->start != start) last_ = Fetch(start);
      if (last_ == nullptr || last_->length <= offset) break;
      const uint32_t piece = std::min(count - done, last_->length - offset);
      std::memcpy(out + done, last_->bytes + offset, piece);
      done += piece;
      position += piece;
    }
    shortRead = done < count;
    return done;
  }

 private:
  Block* last_ = nullptr;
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
