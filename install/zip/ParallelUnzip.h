// Package extraction on several threads: the same results and the same progress steps as
// UnzipAll (install/zip/Unzip.h), in less time where the machine has the cores. One walk of the
// central directory creates the directory entries and lists the files; workers then take the
// files from a shared queue in archive order, each with its own minizip handle on the one
// package and its own buffer, and the sink is told every entry in archive order as its turn
// comes.
#pragma once

#include <cstdint>
#include <string>

#include "install/zip/UnchangedEntries.h"
#include "install/zip/UnpackFolders.h"
#include "install/zip/Unzip.h"
#include "install/zip/ZipSource.h"

// min(4, the CPUs this process may run on), at least 1: under Wine more threads gain nothing,
// as the single-threaded wineserver serves every file they create.
unsigned ExtractionWorkerCount();

// As UnzipAll, with `workers` threads (the calling one among them; 0 or 1: the calling thread
// alone), each opening its own archive on `source`. The sink is called from the workers, one
// call at a time, with the steps of the single-threaded run in its order. Directory entries are
// made before any file. An answer other than 0, or without a sink a result other than UnzipOk
// or UnzipInflateFailed, stops every worker after its current entry (entries after the one it
// stopped at may have been written by then); no step is told after it. With `unchanged`, a file
// entry whose installed file it finds unchanged is told as UnzipOk without being written.
[[nodiscard]] uint32_t UnzipAllInParallel(const ZipSource& source, const std::wstring& destDir,
                                          IUnzipProgressSink* sink, unsigned workers,
                                          CUnchangedEntries* unchanged = nullptr);

// The same into a destination held already (install/zip/UnpackFolders.h), as staging is.
[[nodiscard]] uint32_t UnzipAllInParallel(const ZipSource& source, CUnpackFolders& destination,
                                          IUnzipProgressSink* sink, unsigned workers,
                                          CUnchangedEntries* unchanged = nullptr);
