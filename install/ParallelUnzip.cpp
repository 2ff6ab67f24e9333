#include "install/ParallelUnzip.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

#include "base/UniqueHandle.h"
#include "install/ZipEntryWriter.h"
#include "base/ZipFileIo.h"
#include "base/ZipMemoryIo.h"
#include "unzip.h"

namespace {

constexpr unsigned kMostWorkers = 4;

struct ZipCloser {
  void operator()(void* zip) const { unzClose(zip); }
};
using UniqueZip = std::unique_ptr<void, ZipCloser>;

struct FileJob {
  unz64_file_pos position;
  uint64_t compressedSize;
  // The next entry, in archive order, that writes the same file; -1 for none. One worker
  // handles such a chain, so that the last entry's file is the one left, as in the
  // single-threaded run.
  int32_t next;
};

class CParallelExtraction {
 public:
  CParallelExtraction(const zlib_filefunc64_def& io, const void* source,
                      const std::wstring& destination, IUnzipProgressSink* sink)
      : io_(io), source_(source), destination_(destination), sink_(sink) {}

  uint32_t Run(unzFile walker, unsigned workers);

 private:
  // Directory entries are handled here; false when the run stops at one of them.
  bool Walk(unzFile walker, CZipEntryWriter& writer);
  void Work(unzFile zip, CZipEntryWriter& writer);
  void WorkOnOwnHandle();
  // Tells the sink about a handled entry; false when the run stops.
  bool Report(const std::wstring& entryPath, uint32_t entryResult);

  const zlib_filefunc64_def io_;
  const void* const source_;
  const std::wstring destination_;
  IUnzipProgressSink* const sink_;
  int count_ = 0;
  // Where the central directory broke off; count_ when it did not.
  int reachable_ = 0;
  // The file entries in archive order, and the first of each chain, largest first.
  std::vector<FileJob> files_;
  std::vector<int32_t> queue_;
  std::atomic<size_t> nextJob_{0};
  std::atomic<bool> stopped_{false};
  std::mutex reportLock_;
  // Guarded by reportLock_.
  int handled_ = 0;
  bool inflateFailed_ = false;
  uint32_t stopResult_ = UnzipOk;
};

uint32_t CParallelExtraction::Run(unzFile walker, unsigned workers) {
  unz_global_info64 global = {};
  if (unzGetGlobalInfo64(walker, &global) != UNZ_OK) return UnzipOk;
  count_ = global.number_entry > INT_MAX ? INT_MAX : static_cast<int>(global.number_entry);
  CZipEntryWriter writer(walker, destination_);
  if (!Walk(walker, writer)) return stopResult_;
  // Largest first, so that no worker is left with a big file when the others have finished.
  std::stable_sort(queue_.begin(), queue_.end(), [this](int32_t a, int32_t b) {
    return files_[a].compressedSize > files_[b].compressedSize;
  });

  std::vector<std::thread> threads;
  const size_t helpers = std::min<size_t>(workers > 1 ? workers - 1 : 0, queue_.size());
  for (size_t i = 0; i < helpers; ++i) {
    try {
      threads.emplace_back(&CParallelExtraction::WorkOnOwnHandle, this);
    } catch (const std::system_error&) {
      // Fewer threads do the same work.
      break;
    }
  }
  Work(walker, writer);
  for (std::thread& thread : threads) thread.join();

  if (stopped_) return stopResult_;
  if (reachable_ < count_) {
    // A central directory that breaks off hides every entry after the break: the package is
    // not whole, whatever the sink let pass.
    if (!Report(destination_, UnzipCorrupt)) return stopResult_;
    return UnzipCorrupt;
  }
  return inflateFailed_ ? UnzipInflateFailed : UnzipOk;
}

bool CParallelExtraction::Walk(unzFile walker, CZipEntryWriter& writer) {
  reachable_ = count_;
  std::wstring entryPath;
  // The last entry of each chain, by the key of the file it writes.
  std::unordered_map<uint64_t, int32_t> lastWriter;
  for (int index = 0; index < count_; ++index) {
    if ((index == 0 ? unzGoToFirstFile(walker) : unzGoToNextFile(walker)) != UNZ_OK) {
      reachable_ = index;
      break;
    }
    const ZipEntrySummary summary = SummarizeCurrentEntry(walker, destination_);
    FileJob job = {{}, summary.compressedSize, -1};
    if (summary.directory) {
      const uint32_t result = writer.ExtractCurrent(index, entryPath);
      if (!Report(entryPath, result)) return false;
    } else if (summary.readable && unzGetFilePos64(walker, &job.position) == UNZ_OK) {
      const int32_t at = static_cast<int32_t>(files_.size());
      files_.push_back(job);
      const auto [previous, first] = lastWriter.try_emplace(summary.targetKey, at);
      if (first) {
        queue_.push_back(at);
      } else {
        files_[previous->second].next = at;
        previous->second = at;
      }
    } else if (!Report(destination_, UnzipCorrupt)) {
      return false;
    }
  }
  return true;
}

void CParallelExtraction::WorkOnOwnHandle() {
  zlib_filefunc64_def io = io_;
  UniqueZip zip(unzOpen2_64(source_, &io));
  // Without a handle of its own this thread leaves the files to the others.
  if (!zip) return;
  CZipEntryWriter writer(zip.get(), destination_);
  Work(zip.get(), writer);
}

void CParallelExtraction::Work(unzFile zip, CZipEntryWriter& writer) {
  std::wstring entryPath;
  while (!stopped_) {
    const size_t next = nextJob_++;
    if (next >= queue_.size()) return;
    for (int32_t at = queue_[next]; at >= 0; at = files_[at].next) {
      FileJob& job = files_[at];
      uint32_t result = UnzipCorrupt;
      if (unzGoToFilePos64(zip, &job.position) == UNZ_OK) {
        result = writer.ExtractCurrent(static_cast<int>(job.position.num_of_file), entryPath);
      } else {
        entryPath = destination_;
      }
      if (!Report(entryPath, result)) return;
    }
  }
}

bool CParallelExtraction::Report(const std::wstring& entryPath, uint32_t entryResult) {
  std::lock_guard<std::mutex> hold(reportLock_);
  if (stopped_) return false;
  const int index = handled_++;
  // Bad data leaves a broken file behind: the run goes on but cannot end in success.
  if (entryResult == UnzipInflateFailed) {
    inflateFailed_ = true;
    return true;
  }
  const uint32_t answer =
      sink_ ? sink_->OnExtractProgress(index, count_, entryPath, entryResult) : entryResult;
  if (answer == UnzipOk) return true;
  stopResult_ = answer;
  stopped_ = true;
  return false;
}

uint32_t Extract(zlib_filefunc64_def io, const void* source, const std::wstring& destDir,
                 IUnzipProgressSink* sink, unsigned workers) {
  const std::wstring destination = PrepareDestination(destDir);
  if (destination.empty()) return UnzipNoFile;
  UniqueZip zip(unzOpen2_64(source, &io));
  if (!zip) return IsEmptyArchive(io, source) ? UnzipOk : UnzipNoFile;
  return CParallelExtraction(io, source, destination, sink).Run(zip.get(), workers);
}

}  // namespace

unsigned ExtractionWorkerCount() {
  DWORD_PTR process = 0, system = 0;
  unsigned cpus = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system)) {
    for (; process != 0; process &= process - 1) ++cpus;
  }
  if (cpus == 0) {
    SYSTEM_INFO info = {};
    GetSystemInfo(&info);
    cpus = info.dwNumberOfProcessors;
  }
  return std::clamp(cpus, 1u, kMostWorkers);
}

uint32_t UnzipAllFromFileInParallel(const std::wstring& zipPath, const std::wstring& destDir,
                                    IUnzipProgressSink* sink, unsigned workers) {
  // A package that cannot be opened still leaves the destination made, as in the
  // single-threaded run, which makes the destination first.
  UniqueFile file(::CreateFileW(zipPath.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  LARGE_INTEGER size = {};
  if (!file || !::GetFileSizeEx(file.get(), &size)) {
    PrepareDestination(destDir);
    return UnzipNoFile;
  }
  zlib_filefunc64_def io;
  FillSharedFileFunc(&io);
  const ZipSharedFile shared{file.get(), static_cast<uint64_t>(size.QuadPart)};
  return Extract(io, &shared, destDir, sink, workers);
}

uint32_t UnzipAllFromMemoryInParallel(const void* data, size_t size, const std::wstring& destDir,
                                      IUnzipProgressSink* sink, unsigned workers) {
  zlib_filefunc64_def io;
  FillMemoryFileFunc(&io);
  const ZipMemorySource source{data, size};
  return Extract(io, &source, destDir, sink, workers);
}
