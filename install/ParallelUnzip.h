// Package extraction on several threads: the same results and progress steps as
// UnzipAllFromFile and UnzipAllFromMemory (install/Unzip.h), in less time where the machine has
// the cores. One walk of the central directory creates the directory entries, in archive order,
// and lists the files; workers then take the files largest first from a shared queue, each with
// its own minizip handle on the one open package and its own buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "install/Unzip.h"

// min(4, the CPUs this process may run on), at least 1: under Wine more threads gain nothing,
// as the single-threaded wineserver serves every file they create.
unsigned ExtractionWorkerCount();

// As UnzipAllFromFile, with `workers` threads (the calling one among them; 0 or 1: the calling
// thread alone). The sink is called from the workers, one call at a time; its `index` counts the
// entries handled so far, so that the steps run from 0 to count - 1 as in the single-threaded
// run, while the entry paths come in the order the entries were finished. Directory entries are
// handled, and told, before any file. An answer other than 0, or without a sink a result other
// than UnzipOk or UnzipInflateFailed, stops every worker after its current entry; no step is
// told after it.
[[nodiscard]] uint32_t UnzipAllFromFileInParallel(const std::wstring& zipPath,
                                                  const std::wstring& destDir,
                                                  IUnzipProgressSink* sink, unsigned workers);

// The same for an archive of `size` bytes at `data`, read where it lies.
[[nodiscard]] uint32_t UnzipAllFromMemoryInParallel(const void* data, size_t size,
                                                    const std::wstring& destDir,
                                                    IUnzipProgressSink* sink, unsigned workers);
