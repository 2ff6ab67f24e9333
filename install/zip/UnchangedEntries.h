// The rule that keeps unchanged files where they are: an entry whose installed file is a
// regular file of the same size, the same bytes and the same attributes is not unpacked, so
// the swap neither stages, moves nor deletes it. The sizes and CRC-32s read while the package
// downloaded sort most entries at once. For a package with a manifest the installed file's
// SHA-256 must be the one the manifest lists for the entry: nothing is inflated. Without one an
// entry they let pass is inflated without being written and compared byte for byte with the
// installed file, so that no file crafted to the same CRC stands in for the package's.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "install/delta/ReleaseManifest.h"
#include "install/zip/InstalledFileTable.h"
#include "unzip.h"

enum class EntryChange {
  kNew,        // nothing of that name is installed
  kChanged,    // the installed file differs, or is no regular file
  kUnchanged,  // the installed file holds exactly the entry's data
};

struct UnchangedCounts {
  uint64_t unchanged = 0;
  uint64_t changed = 0;
  uint64_t added = 0;
  uint64_t bytesWritten = 0;  // the data of the entries written into staging
  // Installed files hashed while the entries were judged: the table had not reached them, or
  // they had changed since it read them.
  uint64_t hashed = 0;
};

// Shared by every extraction worker; each passes its own archive handle and buffer.
class CUnchangedEntries {
 public:
  // The piece of an entry compared at a time; a buffer given to Judge holds two.
  static constexpr unsigned kPiece = 64 * 1024;

  // `installed`: read to its end (CInstalledFileTable::Finish). `manifest`: the package's own,
  // which then judges every entry by its digest; it outlives this.
  explicit CUnchangedEntries(const CInstalledFileTable& installed,
                             const ReleaseManifest* manifest = nullptr);

  // Judges the current entry of `zip`, opened and not yet read, whose stripped name is `name`,
  // against its installed file: `size`, `crc` and `attributes` are the entry's own; `mayKeep`
  // false only tells new from changed. After kUnchanged the entry is closed and counted;
  // otherwise it is open from its start again, to be written (CountWritten counts it then).
  EntryChange Judge(unzFile zip, const std::wstring& name, uint64_t size, uint32_t crc,
                    DWORD attributes, bool mayKeep, char* buffer);
  void CountWritten(EntryChange change, uint64_t bytes);
  UnchangedCounts counts() const;
  // Whether the entry of `relative` was left installed because its file holds the size and
  // SHA-256 the manifest lists. Asked once the unpacking has ended.
  bool KeptByDigest(const std::wstring& relative) const;
  const CInstalledFileTable& installed() const { return installed_; }

 private:
  EntryChange JudgeByDigest(unzFile zip, const std::wstring& name, uint64_t size, uint32_t crc,
                            DWORD attributes, bool mayKeep, char* buffer);
  // Whether the entry's data, inflated, are exactly the bytes of the open file `file`.
  static bool SameData(unzFile zip, HANDLE file, char* buffer);

  const CInstalledFileTable& installed_;
  // The manifest's files by InstalledFileKey; empty without a manifest.
  std::unordered_map<std::wstring, const ManifestFile*> listed_;
  const bool byDigest_;
  mutable std::mutex keptLock_;
  std::unordered_set<std::wstring> keptByDigest_;  // InstalledFileKeys
  std::atomic<uint64_t> hashed_{0};
  std::atomic<uint64_t> unchanged_{0};
  std::atomic<uint64_t> changed_{0};
  std::atomic<uint64_t> added_{0};
  std::atomic<uint64_t> bytesWritten_{0};
};
