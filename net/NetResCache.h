// The disk cache of a network resource manager made with a cache directory. Each body lies in a
// file named after the hash of its URL ("%s\%u"); the index "\cache.db" beside it records, for
// every stored body, its hash, file, size, lifetime and time of storing:
//   header: count (uint32, records appended so far)
//   record: hash (uint32), pathLength n (uint32), path (n ANSI bytes, no terminator),
//           size (uint32), lifetime (int64 seconds, 0 = always fresh),
//           savedAt (int64 seconds since 1970-01-01 UTC)
// all little-endian, records appended from byte 4 on and never compacted. The index on disk is
// current after every commit. Cache trouble is silent: what cannot be stored stays uncached.
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/SectionLock.h"
#include "base/UniqueHandle.h"

// The URL hash: hash = hash * 31 + c over the UTF-16 code units, modulo 2^32; null and empty
// URLs hash to 0.
uint32_t HashNetResUrl(const wchar_t* url);

// One stored body, or one being received.
struct NetResCacheEntry {
  bool expired = false;
  // Position of the entry's record in the index file.
  uint32_t recordOffset = 0;
  uint32_t size = 0;
  // Seconds the body stays fresh; 0 = never stale.
  int64_t lifetime = 0;
  // Seconds since 1970-01-01 UTC.
  int64_t savedAt = 0;
  uint32_t hash = 0;
  // The body file while it is being written.
  UniqueFile file;
  // ANSI path of the body file; empty when its name does not fit.
  std::string path;

  // Everything but the open file.
  NetResCacheEntry Copy() const;
};

class CNetResCache {
 public:
  // Loads the index of `cacheDir` (narrow text; null counts as empty). Records whose body file
  // is gone or empty are skipped; records stale for 7 days or more also lose their body file;
  // records stale for less are listed as expired. When a non-empty index keeps nothing, it is
  // reset to a count of 0.
  explicit CNetResCache(const char* cacheDir);
  CNetResCache(const CNetResCache&) = delete;
  CNetResCache& operator=(const CNetResCache&) = delete;

  // A copy of the first listed entry for `url` when it is fresh; false for a miss.
  [[nodiscard]] bool Lookup(const wchar_t* url, NetResCacheEntry& out);
  // An entry for `url` whose body file is created, replacing any old one. When the file cannot
  // be created the entry has none, and nothing is stored for it.
  std::unique_ptr<NetResCacheEntry> NewEntry(const wchar_t* url, int64_t lifetime);
  // Writes one piece of the body. A failed write drops the body: it stays uncached.
  void Append(NetResCacheEntry& entry, const uint8_t* data, uint32_t length);
  // Stores the received body in the index, rewriting the record of a listed entry for the same
  // URL in place or appending a new one, and closes the body file. An empty body is not stored.
  // True when the entry's body file now holds a stored body.
  bool Commit(NetResCacheEntry& entry);
  // Drops a body that did not arrive whole: its file is deleted and nothing is stored.
  void Abandon(NetResCacheEntry& entry);

  const std::string& Directory() const { return m_dir; }
  const std::string& IndexPath() const { return m_indexPath; }
  // Records appended to the index so far, as its header says.
  uint32_t RecordCount();
  // Copies of the listed entries, in index order.
  std::vector<NetResCacheEntry> Entries();

 private:
  void Load();
  // The body of `entry` will not be stored: its file is closed and deleted, and a listed entry
  // for the same URL, whose body that file held, is no longer listed.
  void Drop(NetResCacheEntry& entry);
  // Both under the file lock.
  void RewriteRecord(const NetResCacheEntry& entry);
  void AppendRecord(const NetResCacheEntry& entry);

  uint32_t m_count = 0;
  CriticalSection m_entriesLock;
  CriticalSection m_fileLock;
  std::vector<NetResCacheEntry> m_entries;
  std::string m_dir;
  std::string m_indexPath;
};
