// A read-only minizip I/O layer over an archive file, with a read-through buffer: minizip reads
// headers a few bytes at a time, and each of those would otherwise be a system call.
#pragma once

#include "ioapi.h"

// The size of the read-through buffer.
constexpr unsigned kZipFileBufferSize = 64 * 1024;

// Fills `io` for unzOpen2_64(path, io) with `path` a NUL-terminated wide string. The file is
// opened for reading, shared with other readers, and must exist.
void FillBufferedFileFunc(zlib_filefunc64_def* io);
