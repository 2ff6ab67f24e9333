/*
 * Keeps response bodies as files named by the hash of their URL and lists them in an index file,
 * cache.db, which outlives the process. Load reads the index once, at construction, into
 * m_entries, and Lookup answers from that list. A new body goes from NewEntry through Append to
 * Commit, which lists it and writes its record, or to Abandon, which deletes it. m_fileLock guards
 * the index file and m_count, m_entriesLock the list; where both are held, the file lock is taken
 * first.
 */
#include "net/NetResCache.h"

#include <cstdio>
#include <ctime>

#include "base/LittleEndian.h"
#include "base/SectionLock.h"

namespace {

// Stale bodies are kept (as misses) for this long after their lifetime ran out, then deleted.
constexpr int32_t kKeepStaleSeconds = 7 * 24 * 3600;
// Longer paths in a record mean a damaged index: reading stops there.
constexpr uint32_t kMaxRecordPath = 260;
// hash + pathLength before the path, size + lifetime + savedAt after it.
constexpr uint32_t kRecordHead = 8;
// Four bytes of size and eight each of lifetime and savedAt. With a 20-byte path a record takes 8
// + 20 + 20 = 48 bytes, so after one at offset 4 the next starts at 52.
constexpr uint32_t kRecordTail = 20;

int64_t NowSeconds() { return _time64(nullptr); }

// Lowest byte first, as Le32 reads it back: 0x01020304 goes out as 04 03 02 01.
void PutU32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void PutI64(std::vector<uint8_t>& out, int64_t v) {
  const uint64_t u = static_cast<uint64_t>(v);
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(u >> (8 * i)));
}

bool WriteAll(HANDLE file, const void* data, uint32_t length) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  while (length > 0) {
    DWORD written = 0;
    // A write that succeeds with no bytes counts as a failure, as the loop would otherwise not
    // end.
    if (!WriteFile(file, p, length, &written, nullptr) || written == 0) return false;
    p += written;
    length -= written;
  }
  return true;
}

bool WriteAt(HANDLE file, uint32_t offset, const void* data, uint32_t length) {
  LARGE_INTEGER pos;
  pos.QuadPart = offset;
  return SetFilePointerEx(file, pos, nullptr, FILE_BEGIN) && WriteAll(file, data, length);
}

UniqueFile OpenIndexForWriting(const std::string& path) {
  return UniqueFile(CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
}

bool FileExists(const std::string& path) {
  const DWORD attributes = GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// size, lifetime and savedAt: the tail of a record, the part a rewrite replaces.
std::vector<uint8_t> RecordTail(const NetResCacheEntry& entry) {
  std::vector<uint8_t> tail;
  PutU32(tail, entry.size);
  PutI64(tail, entry.lifetime);
  PutI64(tail, entry.savedAt);
  return tail;
}

}  // namespace

// Adds each character to 31 times the hash so far, wrapping at 32 bits: "ab" gives 97 * 31 + 98 =
// 3105. Null and empty text both give 0.
uint32_t HashNetResUrl(const wchar_t* url) {
  uint32_t hash = 0;
  if (url) {
    for (; *url; ++url) hash = hash * 31 + static_cast<uint16_t>(*url);
  }
  return hash;
}

NetResCacheEntry NetResCacheEntry::Copy() const {
  NetResCacheEntry copy;
  copy.expired = expired;
  copy.recordOffset = recordOffset;
  copy.size = size;
  copy.lifetime = lifetime;
  copy.savedAt = savedAt;
  copy.hash = hash;
  copy.path = path;
  return copy;
}

CNetResCache::CNetResCache(const char* cacheDir) : m_dir(cacheDir ? cacheDir : "") {
  m_indexPath = m_dir + "\\cache.db";
  Load();
}

void CNetResCache::Load() {
  const SectionLock fileLock = m_fileLock.Lock();
  UniqueFile index(CreateFileA(m_indexPath.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                               OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!index) return;

  LARGE_INTEGER fileSize{};
  GetFileSizeEx(index.get(), &fileSize);
  std::vector<uint8_t> bytes(
      static_cast<size_t>(fileSize.QuadPart > 0x7FFFFFFF ? 0x7FFFFFFF : fileSize.QuadPart));
  DWORD got = 0;
  if (!bytes.empty() &&
      !ReadFile(index.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &got, nullptr)) {
    got = 0;
  }
  bytes.resize(got);
  if (bytes.size() < 4) {
    // A new index: it starts with a count of 0.
    const uint32_t zero = 0;
    WriteAt(index.get(), 0, &zero, 4);
    return;
  }
  const uint32_t count = Le32(bytes.data());
  m_count = count;
  if (count == 0) return;

  std::vector<NetResCacheEntry> kept;
  size_t offset = 4;
  for (uint32_t i = 0; i < count; ++i) {
    // The offset stays within the bytes read, so the subtraction cannot wrap; a record cut off by
    // the end of the file stops the reading.
    if (bytes.size() - offset < kRecordHead) break;
    const uint8_t* p = bytes.data() + offset;
    const uint32_t pathLength = Le32(p + 4);
    if (pathLength > kMaxRecordPath) break;
    if (bytes.size() - offset < kRecordHead + pathLength + kRecordTail) break;
    NetResCacheEntry entry;
    entry.recordOffset = static_cast<uint32_t>(offset);
    entry.hash = Le32(p);
    entry.path.assign(reinterpret_cast<const char*>(p + kRecordHead), pathLength);
    const uint8_t* tail = p + kRecordHead + pathLength;
    entry.size = Le32(tail);
    entry.lifetime = static_cast<int64_t>(Le64(tail + 4));
    entry.savedAt = static_cast<int64_t>(Le64(tail + 12));
    offset += kRecordHead + pathLength + kRecordTail;

    if (entry.size == 0 || !FileExists(entry.path)) continue;
    // A lifetime of 0 does not run out. For a body saved at 1000 with a lifetime of 60, the age is
    // -30 at 1030 (fresh) and 40 at 1100 (expired but kept); from 604800 on it is deleted.
    if (entry.lifetime != 0) {
      // The age past the lifetime, on the low halves as the index has always been read.
      const int32_t age = static_cast<int32_t>(static_cast<uint32_t>(NowSeconds()) -
                                               static_cast<uint32_t>(entry.savedAt) -
                                               static_cast<uint32_t>(entry.lifetime));
      if (age >= kKeepStaleSeconds) {
        DeleteFileA(entry.path.c_str());
        continue;
      }
      entry.expired = age > 0;
    }
    kept.push_back(std::move(entry));
  }
  // The index is open without sharing, so it has to be closed before it can be deleted and created
  // again below.
  index.reset();

  if (kept.empty()) {
    // Nothing of a non-empty index is usable: start it again from a count of 0.
    m_count = 0;
    DeleteFileA(m_indexPath.c_str());
    UniqueFile fresh(CreateFileA(m_indexPath.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL, nullptr));
    const uint32_t zero = 0;
    if (fresh) WriteAll(fresh.get(), &zero, 4);
    return;
  }
  const SectionLock entriesLock = m_entriesLock.Lock();
  m_entries = std::move(kept);
}

// The first entry with the URL's hash decides. An expired one is a miss but stays listed, so that
// a later Commit can rewrite its record in place.
bool CNetResCache::Lookup(const wchar_t* url, NetResCacheEntry& out) {
  const uint32_t hash = HashNetResUrl(url);
  const SectionLock entriesLock = m_entriesLock.Lock();
  for (const NetResCacheEntry& entry : m_entries) {
    if (entry.hash != hash) continue;
    if (entry.expired) return false;
    out = entry.Copy();
    return true;
  }
  return false;
}

// Creating the file empties a body already stored under this hash, so the caller has to finish
// with Commit or Abandon to bring the list back in step with the disk. If the path is too long or
// the file cannot be created, the entry comes back without a file, and Append, Commit and Abandon
// leave it alone.
std::unique_ptr<NetResCacheEntry> CNetResCache::NewEntry(const wchar_t* url, int64_t lifetime) {
  auto entry = std::make_unique<NetResCacheEntry>();
  entry->hash = HashNetResUrl(url);
  entry->lifetime = lifetime;
  char name[MAX_PATH];
  const int length = std::snprintf(name, sizeof(name), "%s\\%u", m_dir.c_str(), entry->hash);
  if (length < 0 || length >= static_cast<int>(sizeof(name))) return entry;
  entry->path = name;
  entry->file.reset(
      CreateFileA(name, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  return entry;
}

void CNetResCache::Append(NetResCacheEntry& entry, const uint8_t* data, uint32_t length) {
  if (!entry.file || length == 0) return;
  // Drop closes the file, so later Appends do nothing and Commit answers false.
  if (!WriteAll(entry.file.get(), data, length)) {
    Drop(entry);
    return;
  }
  entry.size += length;
}

bool CNetResCache::Commit(NetResCacheEntry& entry) {
  // An entry without a file never replaced anything: the old body, if any, is still whole.
  if (!entry.file) return false;
  if (entry.size == 0) {
    Drop(entry);
    return false;
  }
  // The body was opened without sharing, so others cannot read it until it is closed here.
  entry.file.reset();
  entry.savedAt = NowSeconds();

  const SectionLock fileLock = m_fileLock.Lock();
  bool listed = false;
  {
    const SectionLock entriesLock = m_entriesLock.Lock();
    for (NetResCacheEntry& old : m_entries) {
      if (old.hash != entry.hash) continue;
      // The listed entry now describes the new body, as its rewritten record does.
      old.savedAt = entry.savedAt;
      old.size = entry.size;
      old.lifetime = entry.lifetime;
      old.expired = false;
      entry.recordOffset = old.recordOffset;
      listed = true;
      break;
    }
  }
  if (listed) {
    RewriteRecord(entry);
  } else {
    AppendRecord(entry);
  }
  return true;
}

void CNetResCache::Abandon(NetResCacheEntry& entry) {
  if (entry.file) Drop(entry);
}

// Closes the file first, as it cannot be deleted while open without sharing. A listed entry with
// this hash goes too, since its body lay under the same name. Its record stays in the index, and
// Load passes over it while the file is missing.
void CNetResCache::Drop(NetResCacheEntry& entry) {
  entry.file.reset();
  DeleteFileA(entry.path.c_str());
  entry.size = 0;
  const SectionLock entriesLock = m_entriesLock.Lock();
  for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
    if (it->hash == entry.hash) {
      m_entries.erase(it);
      break;
    }
  }
}

void CNetResCache::RewriteRecord(const NetResCacheEntry& entry) {
  UniqueFile index = OpenIndexForWriting(m_indexPath);
  if (!index) return;
  const std::vector<uint8_t> tail = RecordTail(entry);
  // The tail lies behind the head and the path, so the path must be as long as the one in the
  // record: for a record at 4 with a 20-byte path it starts at 4 + 8 + 20 = 32.
  WriteAt(index.get(), entry.recordOffset + kRecordHead + static_cast<uint32_t>(entry.path.size()),
          tail.data(), static_cast<uint32_t>(tail.size()));
}

void CNetResCache::AppendRecord(const NetResCacheEntry& entry) {
  UniqueFile index = OpenIndexForWriting(m_indexPath);
  if (!index) return;
  LARGE_INTEGER length{};
  if (!GetFileSizeEx(index.get(), &length) || length.QuadPart > 0xFFFFFFFFLL) return;
  // An index that lost its header gets the record after a new one.
  const uint32_t offset = length.QuadPart < 4 ? 4 : static_cast<uint32_t>(length.QuadPart);

  std::vector<uint8_t> record;
  PutU32(record, entry.hash);
  PutU32(record, static_cast<uint32_t>(entry.path.size()));
  record.insert(record.end(), entry.path.begin(), entry.path.end());
  const std::vector<uint8_t> tail = RecordTail(entry);
  record.insert(record.end(), tail.begin(), tail.end());
  // The record is written before the header's count is raised. Load reads no more records than
  // that count, so a failure here leaves the entry unlisted.
  if (!WriteAt(index.get(), offset, record.data(), static_cast<uint32_t>(record.size()))) return;

  NetResCacheEntry listed = entry.Copy();
  listed.recordOffset = offset;
  {
    const SectionLock entriesLock = m_entriesLock.Lock();
    m_entries.push_back(std::move(listed));
  }
  ++m_count;
  WriteAt(index.get(), 0, &m_count, 4);
}

uint32_t CNetResCache::RecordCount() {
  // The lock keeps this read apart from the increment in AppendRecord. Records that Load skipped
  // still count, so the answer can exceed the number of entries listed.
  const SectionLock fileLock = m_fileLock.Lock();
  return m_count;
}

std::vector<NetResCacheEntry> CNetResCache::Entries() {
  const SectionLock entriesLock = m_entriesLock.Lock();
  std::vector<NetResCacheEntry> copies;
  for (const NetResCacheEntry& entry : m_entries) copies.push_back(entry.Copy());
  return copies;
}
