// What every form of the extractor does with one entry of an open archive: read its central
// record and local header, check its name, and make its folder or create its file new below the
// held destination (install/zip/UnpackFolders.h), by name in its held folder, never over
// anything this run did not write. Also the steps every run takes before its first entry.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "install/zip/UnchangedEntries.h"
#include "install/zip/UnpackFolders.h"
#include "install/zip/ZipEntryInfo.h"
#include "unzip.h"

// What the walk of the central directory needs of an entry: whether its record can be read,
// whether it names a directory, the size of its data, and a key for the file it would write:
// the path Windows would open, case folded, hashed. Entries with one key may write one file and
// must keep their archive order.
struct ZipEntrySummary {
  bool readable = false;
  bool directory = false;
  uint64_t compressedSize = 0;
  uint64_t targetKey = 0;
};

struct ZipCloser {
  void operator()(void* zip) const { unzClose(zip); }
};
using UniqueZip = std::unique_ptr<void, ZipCloser>;

class CZipEntryWriter {
 public:
  // `folders`: the run's destination and the folders made below it, shared with the run's other
  // writers.
  CZipEntryWriter(unzFile zip, CUnpackFolders& folders);
  CZipEntryWriter(const CZipEntryWriter&) = delete;
  CZipEntryWriter& operator=(const CZipEntryWriter&) = delete;

  // From now on a file entry whose installed file is unchanged (by `rule`) is not written.
  void KeepUnchanged(CUnchangedEntries* rule) { unchanged_ = rule; }
  // Extracts the archive's current entry and closes it. `entryPath` receives the destination
  // plus the entry's safe name, or the destination alone when the entry could not be read.
  // `follows`: an earlier entry of this run, handled by this writer, names the same file; the
  // file it may have written is replaced, and the entry is written even when its installed file
  // is unchanged. Any other name that exists already is refused (UnzipNoFile; the Win32 error
  // kErrorLinkInPath for a link, ERROR_ALREADY_EXISTS for anything else). Returns the entry's
  // UnzipResult; an unchanged entry left unwritten is UnzipOk. A refused name is told in
  // `entryPath`: the folder or file in the way.
  [[nodiscard]] uint32_t ExtractCurrent(int index, std::wstring& entryPath, bool follows = false);
  // Reads the current entry's central record only.
  ZipEntrySummary SummarizeCurrent();

 private:
  struct EntryRecord {
    ZipEntryInfo info;
    bool encrypted = false;
    uint32_t crc = 0;
    uint64_t size = 0;
  };

  // The current entry's central record with its whole stored name and central extra field;
  // false when it cannot be read. `name` receives the decoded, stripped name.
  bool ReadRecord(unz_file_info64& record, std::wstring& name);
  uint32_t ReadEntry(EntryRecord& entry);
  uint32_t WriteEntry(const EntryRecord& entry, const std::wstring& entryPath, bool follows);
  uint32_t WriteFileEntry(const EntryRecord& entry, const std::wstring& entryPath, bool follows);
  // The held folder `relative` of the destination, the last one asked for kept at hand. 0 or
  // the error of CUnpackFolders::Folder, the entry refused.
  DWORD FolderOf(const std::wstring& relative, HANDLE& out);
  // Creates the file `name` new in `folder`; an earlier entry's file of that name goes first
  // when `follows`. 0 or the Win32 error, the entry refused for a name that was there.
  DWORD CreateEntryFile(HANDLE folder, const std::wstring& name, DWORD attributes, bool follows,
                        UniqueFile& out);
  uint32_t CopyData(void* file);
  bool StaysInside(const std::wstring& entryPath) const;
  // `result`, with the entry refused for what `words` say: the package's fault, not the disk's.
  uint32_t Refuse(uint32_t result, const char* words);
  // `result`, with the Win32 error the failed call left, or `error`.
  uint32_t Failed(uint32_t result);
  uint32_t Failed(uint32_t result, DWORD error);
  // `error`, with the entry refused for a name at `path` that this run did not write.
  DWORD RefuseName(DWORD error, const std::wstring& path);

  unzFile zip_;
  CUnpackFolders& folders_;
  const std::wstring& destination_;
  const std::wstring fullDestination_;
  std::wstring lastFolder_;
  HANDLE lastHandle_ = nullptr;
  std::unique_ptr<char[]> buffer_;
  CUnchangedEntries* unchanged_ = nullptr;
  std::unique_ptr<char[]> compareBuffer_;
  std::unique_ptr<char[]> names_;
  std::unique_ptr<unsigned char[]> centralExtra_;
  std::vector<unsigned char> extra_;
  // Of the current entry: its stored name's length in names_, why it was refused (logged with
  // it), and the Win32 error of the call that failed, set again when it has been extracted.
  size_t storedLength_ = 0;
  const char* refusal_ = nullptr;
  std::wstring refusedAt_;
  DWORD error_ = 0;
};

// The destination as every entry path starts with it, its closing separator added, created
// with its missing parents and held where it leads; null when it is empty, cannot be created or
// is no folder.
std::unique_ptr<CUnpackFolders> PrepareDestination(const std::wstring& destDir);

// Whether the archive that `io` opens from `source` is the one archive minizip cannot open:
// an end record alone (with its comment), which holds no entries.
bool IsEmptyArchive(const zlib_filefunc64_def& io, const void* source);
