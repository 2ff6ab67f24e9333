#include "install/zip/ParallelUnzip.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

#include "install/zip/ZipEntryWriter.h"
#include "unzip.h"

namespace {

constexpr unsigned kMostWorkers = 4;
// A worker takes neighbouring files together, up to this much packed data or this many: they
// share the blocks of its read cache, where one file at a time each would make every worker
// read every block.
constexpr uint64_t kBatchBytes = 1024 * 1024;
constexpr size_t kBatchFiles = 64;

struct FileJob {
  unz64_file_pos position;
  int32_t index;  // in the central directory
  // The next entry, in archive order, that writes the same file; -1 for none. One worker
  // handles such a chain, so that the last entry's file is the one left, as in the
  // single-threaded run.
  int32_t next;
};

// A handled entry waiting for the entries before it to be told.
struct Outcome {
  std::wstring entryPath;
  uint32_t result;
  DWORD error;
};

class CParallelExtraction {
 public:
  CParallelExtraction(const ZipSource& source, CUnpackFolders& folders, IUnzipProgressSink* sink,
                      CUnchangedEntries* unchanged)
      : source_(source),
        folders_(folders),
        destination_(folders.path()),
        sink_(sink),
        unchanged_(unchanged) {}

  uint32_t Run(unzFile walker, unsigned workers);

 private:
  // Directory entries are handled here.
  void Walk(unzFile walker, CZipEntryWriter& writer);
  void Work(unzFile zip, CZipEntryWriter& writer);
  void WorkOnOwnHandle();
  // Hands over a handled entry with the last error its handling left (the sink may read it);
  // the sink is told every entry whose turn has come, in archive order. False when the run
  // stops.
  bool Finish(int index, const std::wstring& entryPath, uint32_t result, DWORD error);
  // Tells the sink one entry; false when the run stops there.
  bool Tell(int index, const Outcome& outcome);

  const ZipSource& source_;
  CUnpackFolders& folders_;
  const std::wstring& destination_;
  IUnzipProgressSink* const sink_;
  CUnchangedEntries* const unchanged_;
  int count_ = 0;
  // Where the central directory broke off; count_ when it did not.
  int reachable_ = 0;
  // The file entries in archive order, and the first of each chain, in the order the workers
  // take them: archive order too, so that few entries wait for an earlier one to be told. A
  // batch ends at each of batchEnds_, a place in queue_.
  std::vector<FileJob> files_;
  std::vector<int32_t> queue_;
  std::vector<size_t> batchEnds_;
  std::atomic<size_t> nextBatch_{0};
  std::atomic<bool> stopped_{false};
  std::mutex reportLock_;
  // Guarded by reportLock_: the next entry to tell, and those handled before their turn.
  int nextToTell_ = 0;
  std::map<int, Outcome> waiting_;
  bool inflateFailed_ = false;
  uint32_t stopResult_ = UnzipOk;
};

uint32_t CParallelExtraction::Run(unzFile walker, unsigned workers) {
  unz_global_info64 global = {};
  if (unzGetGlobalInfo64(walker, &global) != UNZ_OK) return UnzipOk;
  count_ = global.number_entry > INT_MAX ? INT_MAX : static_cast<int>(global.number_entry);
  CZipEntryWriter writer(walker, folders_);
  writer.KeepUnchanged(unchanged_);
  Walk(walker, writer);
  if (stopped_) return stopResult_;

  std::vector<std::thread> threads;
  const size_t helpers = std::min<size_t>(workers > 1 ? workers - 1 : 0, batchEnds_.size());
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
    if (!Tell(reachable_, Outcome{destination_, UnzipCorrupt, ERROR_SUCCESS})) return stopResult_;
    return UnzipCorrupt;
  }
  return inflateFailed_ ? UnzipInflateFailed : UnzipOk;
}

void CParallelExtraction::Walk(unzFile walker, CZipEntryWriter& writer) {
  reachable_ = count_;
  std::wstring entryPath;
  // The last entry of each chain, by the key of the file it writes.
  std::unordered_map<uint64_t, int32_t> lastWriter;
  uint64_t batchBytes = 0;
  for (int index = 0; index < count_ && !stopped_; ++index) {
    if ((index == 0 ? unzGoToFirstFile(walker) : unzGoToNextFile(walker)) != UNZ_OK) {
      reachable_ = index;
      break;
    }
    const ZipEntrySummary summary = writer.SummarizeCurrent();
    FileJob job = {{}, index, -1};
    if (summary.directory) {
      const uint32_t result = writer.ExtractCurrent(index, entryPath);
      Finish(index, entryPath, result, ::GetLastError());
    } else if (summary.readable && unzGetFilePos64(walker, &job.position) == UNZ_OK) {
      const int32_t at = static_cast<int32_t>(files_.size());
      files_.push_back(job);
      const auto [previous, first] = lastWriter.try_emplace(summary.targetKey, at);
      if (first) {
        queue_.push_back(at);
        batchBytes += summary.compressedSize;
        const size_t begin = batchEnds_.empty() ? 0 : batchEnds_.back();
        if (batchBytes >= kBatchBytes || queue_.size() - begin >= kBatchFiles) {
          batchEnds_.push_back(queue_.size());
          batchBytes = 0;
        }
      } else {
        files_[previous->second].next = at;
        previous->second = at;
      }
    } else {
      Finish(index, destination_, UnzipCorrupt, ::GetLastError());
    }
  }
  if (batchEnds_.empty() ? !queue_.empty() : batchEnds_.back() != queue_.size()) {
    batchEnds_.push_back(queue_.size());
  }
}

void CParallelExtraction::WorkOnOwnHandle() {
  zlib_filefunc64_def io = source_.io();
  UniqueZip zip(unzOpen2_64(source_.opaque(), &io));
  // Without a handle of its own this thread leaves the files to the others.
  if (!zip) return;
  CZipEntryWriter writer(zip.get(), folders_);
  writer.KeepUnchanged(unchanged_);
  Work(zip.get(), writer);
}

void CParallelExtraction::Work(unzFile zip, CZipEntryWriter& writer) {
  std::wstring entryPath;
  while (!stopped_) {
    const size_t batch = nextBatch_++;
    if (batch >= batchEnds_.size()) return;
    for (size_t next = batch == 0 ? 0 : batchEnds_[batch - 1]; next < batchEnds_[batch]; ++next) {
      for (int32_t at = queue_[next]; at >= 0; at = files_[at].next) {
        const FileJob& job = files_[at];
        uint32_t result = UnzipCorrupt;
        entryPath = destination_;
        unz64_file_pos position = job.position;
        if (unzGoToFilePos64(zip, &position) == UNZ_OK) {
          // Only the first entry of a chain may leave its file unwritten: a later one finds the
          // file an earlier one staged, which must give way to its own.
          result = writer.ExtractCurrent(job.index, entryPath, at != queue_[next]);
        }
        if (!Finish(job.index, entryPath, result, ::GetLastError())) return;
      }
    }
  }
}

bool CParallelExtraction::Finish(int index, const std::wstring& entryPath, uint32_t result,
                                 DWORD error) {
  std::lock_guard<std::mutex> hold(reportLock_);
  if (stopped_) return false;
  waiting_.emplace(index, Outcome{entryPath, result, error});
  while (!waiting_.empty() && waiting_.begin()->first == nextToTell_) {
    const Outcome outcome = std::move(waiting_.begin()->second);
    waiting_.erase(waiting_.begin());
    if (!Tell(nextToTell_, outcome)) return false;
    ++nextToTell_;
  }
  return true;
}

bool CParallelExtraction::Tell(int index, const Outcome& outcome) {
  // Bad data leaves a broken file behind: the run goes on but cannot end in success.
  if (outcome.result == UnzipInflateFailed) {
    inflateFailed_ = true;
    return true;
  }
  ::SetLastError(outcome.error);
  const uint32_t answer =
      sink_ ? sink_->OnExtractProgress(index, count_, outcome.entryPath, outcome.result)
            : outcome.result;
  if (answer == UnzipOk) return true;
  stopResult_ = answer;
  stopped_ = true;
  waiting_.clear();
  return false;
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

uint32_t UnzipAllInParallel(const ZipSource& source, CUnpackFolders& destination,
                            IUnzipProgressSink* sink, unsigned workers,
                            CUnchangedEntries* unchanged) {
  zlib_filefunc64_def io = source.io();
  UniqueZip zip(unzOpen2_64(source.opaque(), &io));
  if (!zip) return IsEmptyArchive(io, source.opaque()) ? UnzipOk : UnzipNoFile;
  return CParallelExtraction(source, destination, sink, unchanged).Run(zip.get(), workers);
}

uint32_t UnzipAllInParallel(const ZipSource& source, const std::wstring& destDir,
                            IUnzipProgressSink* sink, unsigned workers,
                            CUnchangedEntries* unchanged) {
  const std::unique_ptr<CUnpackFolders> folders = PrepareDestination(destDir);
  if (!folders) return UnzipNoFile;
  return UnzipAllInParallel(source, *folders, sink, workers, unchanged);
}
