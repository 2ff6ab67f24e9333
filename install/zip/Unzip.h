// Package extraction: unpacks every entry of a ZIP archive, held in a file or in memory, into a
// destination directory, and reports each entry's outcome to an optional progress sink.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "install/zip/ZipEntryInfo.h"
#include "install/zip/ZipSource.h"

// The outcome of one entry and of a whole run. The installer prints these in decimal, so
// UnzipNoFile shows as 512 and UnzipInflateFailed as 83886080.
enum UnzipResult : uint32_t {
  UnzipOk = 0x0,
  // A file or directory cannot be created or opened: the destination, the archive, or an
  // entry's output file (also an entry whose name would not stay inside the destination).
  UnzipNoFile = 0x200,
  UnzipWriteFailed = 0x400,
  // The local header does not match the central directory, the method is neither stored nor
  // deflate, or the central directory cannot be walked to this entry.
  UnzipCorrupt = 0x700,
  UnzipReadFailed = 0x800,  // the local extra field cannot be read
  UnzipPassword = 0x1000,   // the entry is encrypted; no password is ever given
  // The data cannot be inflated, ends early, or does not match its CRC-32.
  UnzipInflateFailed = 0x5000000,
};

// Told after each entry except those that end in UnzipInflateFailed. `entryPath` is the
// destination plus the entry's safe name (the destination alone when the entry could not be
// read; for a name that was there already and not written by the run, the folder or file in the
// way). Answering 0 goes on with the next entry; any other value ends the run with it.
class IUnzipProgressSink {
 public:
  virtual uint32_t OnExtractProgress(int index, int count, const std::wstring& entryPath,
                                     uint32_t entryResult) = 0;

 protected:
  ~IUnzipProgressSink() = default;
};

// Unpacks the archive file `zipPath` into `destDir`, creating the destination and its parents
// when missing. Returns UnzipNoFile when the destination cannot be created or the archive
// cannot be opened; otherwise the value that stopped the run, or, when every entry was handled,
// UnzipInflateFailed if any entry's data was bad and UnzipOk if not. Without a sink the
// run stops at the first entry whose result is neither UnzipOk nor UnzipInflateFailed.
[[nodiscard]] uint32_t UnzipAllFromFile(const std::wstring& zipPath, const std::wstring& destDir,
                                        IUnzipProgressSink* sink);

// The same for an archive of `size` bytes at `data`, read where it lies: the bytes must stay
// valid until the call returns.
[[nodiscard]] uint32_t UnzipAllFromMemory(const void* data, size_t size,
                                          const std::wstring& destDir, IUnzipProgressSink* sink);

// The same for an archive read from `source`.
[[nodiscard]] uint32_t UnzipAll(const ZipSource& source, const std::wstring& destDir,
                                IUnzipProgressSink* sink);
