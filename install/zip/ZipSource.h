// Where an archive is read from, in the form minizip opens it: the read-only I/O callbacks and
// the "path" they are given. A file by name, an open file, or a block of memory.
#pragma once

#include <windows.h>

#include <cstddef>
#include <string>

#include "base/ZipMemoryIo.h"
#include "ioapi.h"

class ZipSource {
 public:
  // The file `path`, opened for reading and shared with other readers at each open.
  explicit ZipSource(const std::wstring& path);
  // The same; without it a wide C string would be taken for a HANDLE.
  explicit ZipSource(const wchar_t* path) : ZipSource(std::wstring(path)) {}
  // The open file `file`, read through duplicates of the handle; it must stay open.
  explicit ZipSource(HANDLE file);
  // `size` bytes at `data`, read where they lie; they must stay valid.
  ZipSource(const void* data, size_t size);
  ZipSource(const ZipSource&) = delete;
  ZipSource& operator=(const ZipSource&) = delete;

  const zlib_filefunc64_def& io() const { return io_; }
  // What the open callback takes; it points into this object.
  const void* opaque() const { return opaque_; }

 private:
  zlib_filefunc64_def io_ = {};
  std::wstring path_;
  HANDLE file_ = INVALID_HANDLE_VALUE;
  ZipMemorySource memory_;
  const void* opaque_ = nullptr;
};
