#include "base/ZipFileIo.h"

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <utility>

#include "base/UniqueHandle.h"
#include "base/ZipReadStream.h"

namespace {

class CBufferedArchiveFile : public CZipReadStream {
 public:
  CBufferedArchiveFile(UniqueFile file, uint64_t size)
      : CZipReadStream(size), file_(std::move(file)) {}

  uint32_t ReadAt(uint64_t at, unsigned char* out, uint32_t count) override {
    uint32_t done = 0;
    while (done < count) {
      const uint64_t start = at - at % kZipFileBlockSize;
      const uint32_t offset = static_cast<uint32_t>(at - start);
      // Most reads are a few bytes of a header in the block the last one used.
      if (last_ == nullptr || last_->start != start) last_ = Fetch(start);
      if (last_ == nullptr || last_->length <= offset) break;
      const uint32_t piece = std::min(count - done, last_->length - offset);
      std::memcpy(out + done, last_->bytes + offset, piece);
      done += piece;
      at += piece;
    }
    return done;
  }

 private:
  struct Block {
    uint64_t start = UINT64_MAX;
    uint32_t length = 0;
    uint32_t lastUse = 0;
    unsigned char bytes[kZipFileBlockSize];
  };

  // The block that begins at `start`, read when not cached; null when it cannot be read.
  // Plain reads at the handle's pointer: under Wine a read that names its offset in an
  // OVERLAPPED costs a wineserver round trip for the completion it might owe.
  Block* Fetch(uint64_t start) {
    Block* victim = &blocks_[0];
    for (Block& block : blocks_) {
      if (block.start == start) {
        block.lastUse = ++uses_;
        return &block;
      }
      if (block.lastUse < victim->lastUse) victim = &block;
    }
    if (filePointer_ != start) {
      LARGE_INTEGER to;
      to.QuadPart = static_cast<LONGLONG>(start);
      if (!::SetFilePointerEx(file_.get(), to, nullptr, FILE_BEGIN)) return nullptr;
      filePointer_ = start;
    }
    DWORD got = 0;
    victim->start = UINT64_MAX;
    if (!::ReadFile(file_.get(), victim->bytes, kZipFileBlockSize, &got, nullptr)) return nullptr;
    filePointer_ += got;
    victim->start = start;
    victim->length = got;
    victim->lastUse = ++uses_;
    return victim;
  }

  UniqueFile file_;
  // Where the handle's own pointer stands; unknown at first, as a duplicated handle shares the
  // pointer of the one it came from.
  uint64_t filePointer_ = UINT64_MAX;
  uint32_t uses_ = 0;
  Block* last_ = nullptr;
  Block blocks_[kZipFileBlocks];
};

voidpf StreamOver(UniqueFile file) {
  LARGE_INTEGER size;
  if (!file || !::GetFileSizeEx(file.get(), &size)) return nullptr;
  return static_cast<CZipReadStream*>(new (std::nothrow) CBufferedArchiveFile(
      std::move(file), static_cast<uint64_t>(size.QuadPart)));
}

voidpf ZCALLBACK OpenArchiveFile(voidpf, const void* path, int mode) {
  if (path == nullptr || (mode & ZLIB_FILEFUNC_MODE_WRITE) != 0) return nullptr;
  return StreamOver(
      UniqueFile(::CreateFileW(static_cast<const wchar_t*>(path), GENERIC_READ, FILE_SHARE_READ,
                               nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)));
}

// Each stream reads through a duplicate of the caller's handle: the same open file, so no other
// file can take its place between two streams.
voidpf ZCALLBACK OpenArchiveHandle(voidpf, const void* handle, int mode) {
  if (handle == nullptr || (mode & ZLIB_FILEFUNC_MODE_WRITE) != 0) return nullptr;
  HANDLE duplicate = INVALID_HANDLE_VALUE;
  if (!::DuplicateHandle(::GetCurrentProcess(), *static_cast<const HANDLE*>(handle),
                         ::GetCurrentProcess(), &duplicate, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
    return nullptr;
  }
  return StreamOver(UniqueFile(duplicate));
}

}  // namespace

void FillBufferedFileFunc(zlib_filefunc64_def* io) { FillZipReadFunctions(io, OpenArchiveFile); }

void FillBufferedHandleFunc(zlib_filefunc64_def* io) {
  FillZipReadFunctions(io, OpenArchiveHandle);
}
