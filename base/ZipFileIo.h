// A read-only minizip I/O layer over an archive file, with a read-through cache: minizip reads
// headers a few bytes at a time, going back and forth between the central directory at the end
// of the file and each entry's local header, and each of those reads would otherwise be a
// system call.
#pragma once

#include "ioapi.h"

// The cache: this many blocks of this size, aligned to their size, the least recently used one
// read again when a new one is needed.
constexpr unsigned kZipFileBlockSize = 64 * 1024;
constexpr unsigned kZipFileBlocks = 4;

// Fills `io` for unzOpen2_64(path, io) with `path` a NUL-terminated wide string. The file is
// opened for reading, shared with other readers, and must exist.
void FillBufferedFileFunc(zlib_filefunc64_def* io);

// The same over an open file: the "path" is a pointer to the HANDLE, which must stay open while
// the archive is. Each stream reads the handle at the offsets it names, never through its
// shared file pointer, so that streams on one handle may read from several threads at once.
void FillBufferedHandleFunc(zlib_filefunc64_def* io);
