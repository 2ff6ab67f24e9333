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
  // An archive file of its own, read at the handle's pointer.
  CBufferedArchiveFile(UniqueFile file, uint64_t size)
      : CZipReadStream(size), owned_(std::move(file)), file_(owned_.get()) {}
  // An open file that other streams may read at the same time, read at named offsets.
  CBufferedArchiveFile(HANDLE shared, uint64_t size)
      : CZipReadStream(size), file_(shared), shared_(true) {}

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
  // Plain reads at the handle's pointer when the handle is this stream's own: under Wine a read
  // that names its offset in an OVERLAPPED costs a wineserver round trip for the completion it
  // might owe. A shared handle's pointer belongs to no one stream, so those name the offset.
  Block* Fetch(uint64_t start) {
    Block* victim = &blocks_[0];
    for (Block& block : blocks_) {
      if (block.start == start) {
        block.lastUse = ++uses_;
        return &block;
      }
      if (block.lastUse < victim->lastUse) victim = &block;
    }
    DWORD got = 0;
    victim->start = UINT64_MAX;
    if (shared_) {
      OVERLAPPED at = {};
      at.Offset = static_cast<DWORD>(start);
      at.OffsetHigh = static_cast<DWORD>(start >> 32);
      if (!::ReadFile(file_, victim->bytes, kZipFileBlockSize, &got, &at) &&
          ::GetLastError() != ERROR_HANDLE_EOF) {
        return nullptr;
      }
    } else {
      if (filePointer_ != start) {
        LARGE_INTEGER to;
        to.QuadPart = static_cast<LONGLONG>(start);
        if (!::SetFilePointerEx(file_, to, nullptr, FILE_BEGIN)) return nullptr;
        filePointer_ = start;
      }
      if (!::ReadFile(file_, victim->bytes, kZipFileBlockSize, &got, nullptr)) return nullptr;
      filePointer_ += got;
    }
    victim->start = start;
    victim->length = got;
    victim->lastUse = ++uses_;
    return victim;
  }

  UniqueFile owned_;
  const HANDLE file_;
  const bool shared_ = false;
  // Where the handle's own pointer stands, when the handle is this stream's own.
  uint64_t filePointer_ = 0;
  uint32_t uses_ = 0;
  Block* last_ = nullptr;
  Block blocks_[kZipFileBlocks];
};

voidpf ZCALLBACK OpenArchiveFile(voidpf, const void* path, int mode) {
  if (path == nullptr || (mode & ZLIB_FILEFUNC_MODE_WRITE) != 0) return nullptr;
  UniqueFile file(::CreateFileW(static_cast<const wchar_t*>(path), GENERIC_READ, FILE_SHARE_READ,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  LARGE_INTEGER size;
  if (!file || !::GetFileSizeEx(file.get(), &size)) return nullptr;
  return static_cast<CZipReadStream*>(new (std::nothrow) CBufferedArchiveFile(
      std::move(file), static_cast<uint64_t>(size.QuadPart)));
}

// Every stream reads the caller's handle itself: the same open file, so no other file can take
// its place between two streams.
voidpf ZCALLBACK OpenArchiveHandle(voidpf, const void* handle, int mode) {
  if (handle == nullptr || (mode & ZLIB_FILEFUNC_MODE_WRITE) != 0) return nullptr;
  const HANDLE file = *static_cast<const HANDLE*>(handle);
  LARGE_INTEGER size;
  if (!::GetFileSizeEx(file, &size)) return nullptr;
  return static_cast<CZipReadStream*>(
      new (std::nothrow) CBufferedArchiveFile(file, static_cast<uint64_t>(size.QuadPart)));
}

}  // namespace

void FillBufferedFileFunc(zlib_filefunc64_def* io) { FillZipReadFunctions(io, OpenArchiveFile); }

void FillBufferedHandleFunc(zlib_filefunc64_def* io) {
  FillZipReadFunctions(io, OpenArchiveHandle);
}
