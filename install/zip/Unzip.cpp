#include "install/zip/Unzip.h"

#include <climits>
#include <memory>
#include <unordered_set>

#include "install/zip/ZipEntryWriter.h"
#include "unzip.h"

namespace {

uint32_t Run(unzFile zip, CUnpackFolders& folders, IUnzipProgressSink* sink) {
  const std::wstring& destination = folders.path();
  unz_global_info64 global = {};
  if (unzGetGlobalInfo64(zip, &global) != UNZ_OK) return UnzipOk;
  const int count = global.number_entry > INT_MAX ? INT_MAX : static_cast<int>(global.number_entry);
  CZipEntryWriter writer(zip, folders);
  // The files written so far, by key: a later entry of the same name replaces its file.
  std::unordered_set<uint64_t> written;
  uint32_t result = UnzipOk;
  // An entry whose data cannot be inflated leaves a broken file behind: the run goes on with
  // the other entries but cannot end in success, wherever in the archive that entry stood.
  bool inflateFailed = false;
  std::wstring entryPath;
  for (int index = 0; index < count; ++index) {
    const bool reached = (index == 0 ? unzGoToFirstFile(zip) : unzGoToNextFile(zip)) == UNZ_OK;
    uint32_t entryResult = UnzipCorrupt;
    if (reached) {
      const ZipEntrySummary summary = writer.SummarizeCurrent();
      const bool follows = !summary.directory && !written.insert(summary.targetKey).second;
      entryResult = writer.ExtractCurrent(index, entryPath, follows);
    } else {
      entryPath = destination;
    }
    if (entryResult == UnzipInflateFailed) {
      inflateFailed = true;
      result = UnzipInflateFailed;
      continue;
    }
    result = sink ? sink->OnExtractProgress(index, count, entryPath, entryResult) : entryResult;
    if (result != UnzipOk) break;
    // A central directory that breaks off hides every entry after this one: the package is
    // not whole, whatever the sink let pass.
    if (!reached) return UnzipCorrupt;
  }
  return result == UnzipOk && inflateFailed ? UnzipInflateFailed : result;
}

}  // namespace

uint32_t UnzipAll(const ZipSource& source, const std::wstring& destDir, IUnzipProgressSink* sink) {
  const std::unique_ptr<CUnpackFolders> folders = PrepareDestination(destDir);
  if (!folders) return UnzipNoFile;
  zlib_filefunc64_def io = source.io();
  UniqueZip zip(unzOpen2_64(source.opaque(), &io));
  if (!zip) return IsEmptyArchive(io, source.opaque()) ? UnzipOk : UnzipNoFile;
  return Run(zip.get(), *folders, sink);
}

uint32_t UnzipAllFromFile(const std::wstring& zipPath, const std::wstring& destDir,
                          IUnzipProgressSink* sink) {
  return UnzipAll(ZipSource(zipPath), destDir, sink);
}

uint32_t UnzipAllFromMemory(const void* data, size_t size, const std::wstring& destDir,
                            IUnzipProgressSink* sink) {
  return UnzipAll(ZipSource(data, size), destDir, sink);
}
