/*
 * Each constructor pairs a set of minizip callbacks with a pointer to the member that those
 * callbacks read from.
 */
#include "install/zip/ZipSource.h"

#include "base/ZipFileIo.h"

ZipSource::ZipSource(const std::wstring& path) : path_(path) {
  FillBufferedFileFunc(&io_);
  opaque_ = path_.c_str();
}

ZipSource::ZipSource(HANDLE file) : file_(file) {
  FillBufferedHandleFunc(&io_);
  opaque_ = &file_;
}

ZipSource::ZipSource(const void* data, size_t size) : memory_{data, size} {
  FillMemoryFileFunc(&io_);
  opaque_ = &memory_;
}
