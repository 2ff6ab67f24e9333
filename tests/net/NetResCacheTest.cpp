// The disk cache on real files: the index bytes against its format, the load rules, and the
// ways a body is stored, replaced or dropped.
#include "net/NetResCache.h"

#include "tests/net/NetResTestFiles.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using netres_test::Bytes;
using netres_test::IndexBytes;
using netres_test::IndexRecord;
using netres_test::NowSeconds;
using netres_test::ReadBytes;
using netres_test::TempDir;
using netres_test::WriteBytes;

std::string BodyPath(const std::string& dir, const wchar_t* url) {
  return dir + "\\" + std::to_string(HashNetResUrl(url));
}

// Stores `pieces` as one body for `url`, as a manager does from a response.
void Store(CNetResCache& cache, const wchar_t* url, const std::vector<std::string>& pieces,
           int64_t lifetime) {
  // An entry comes back even when its body file could not be made; file is then null, and Append
  // and Commit must still accept it.
  std::unique_ptr<NetResCacheEntry> entry = cache.NewEntry(url, lifetime);
  for (const std::string& piece : pieces) {
    cache.Append(*entry, reinterpret_cast<const uint8_t*>(piece.data()),
                 static_cast<uint32_t>(piece.size()));
  }
  // Stored exactly when there was a body file and a body to put in it.
  const bool stored = entry->file && entry->size > 0;
  // The expected result is worked out before Commit receives the entry, so it rests only on what
  // NewEntry and Append left there.
  EXPECT_EQ(cache.Commit(*entry), stored);
}

// The savedAt field of the record at `offset` whose path is `pathLength` bytes long.
int64_t SavedAtOf(const Bytes& index, size_t offset, size_t pathLength) {
  // The hash and the path length take 8 bytes before the path, and 12 more bytes lie between the
  // path and savedAt. The value is little-endian, so the loop starts at the highest byte and
  // shifts down to the lowest. at() throws on an index that is too short instead of reading past
  // its end.
  int64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | index.at(offset + 8 + pathLength + 12 + i);
  return v;
}

struct HashCase {
  const wchar_t* url;
  uint32_t expected;
};

// The hash starts at 0 and becomes hash * 31 + unit for each unit: "a" gives 97 and "ab" gives 97
// * 31 + 98 = 3105. A null URL hashes like an empty one.
TEST(NetResCacheHash, TimesThirtyOnePlusEachCodeUnit) {
  const HashCase cases[] = {
      {nullptr, 0},
      {L"", 0},
      {L"a", 97},
      {L"ab", 97 * 31 + 98},
      {L"hello", 99162322},
      {L"http://127.0.0.1/x", 1173030676u},
      // UTF-16 code units, not bytes, and the sum wraps at 2^32.
      {L"http://127.0.0.1:8080/\u76ae\u80a4/skin.zip?v=2", 1844341541u},
  };
  for (const HashCase& c : cases) {
    SCOPED_TRACE(c.url ? c.url : L"(null)");
    EXPECT_EQ(HashNetResUrl(c.url), c.expected);
  }
}

TEST(NetResCache, NewDirectoryGetsAnIndexHoldingACountOfZero) {
  TempDir dir;
  CNetResCache cache(dir.path().c_str());
  EXPECT_EQ(cache.IndexPath(), dir.path() + "\\cache.db");
  // Constructing the cache is enough to create the index: four zero bytes, the record count with
  // no records after it.
  EXPECT_EQ(ReadBytes(cache.IndexPath()), Bytes(4, 0));
  EXPECT_EQ(cache.RecordCount(), 0u);
  NetResCacheEntry found;
  EXPECT_FALSE(cache.Lookup(L"http://127.0.0.1/x", found));
}

TEST(NetResCache, StoredBodyIsIndexedByteForByte) {
  TempDir dir;
  CNetResCache cache(dir.path().c_str());
  const wchar_t* url = L"http://127.0.0.1/x";
  // The cache stamps savedAt from the clock, so its exact value is unknown here; readings on both
  // sides of the store bound it.
  const int64_t before = NowSeconds();
  Store(cache, url, {"hello ", "world"}, 3600);
  const int64_t after = NowSeconds();

  const std::string body = BodyPath(dir.path(), url);
  EXPECT_EQ(ReadBytes(body), Bytes({'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'}));
  const Bytes index = ReadBytes(cache.IndexPath());
  // The size has to be right before SavedAtOf runs. With a path of n bytes the record starts at 4,
  // savedAt starts at 24 + n, and its 8 bytes end at 32 + n, the end of the file.
  ASSERT_EQ(index.size(), 4u + 28u + body.size());
  const int64_t savedAt = SavedAtOf(index, 4, body.size());
  EXPECT_GE(savedAt, before);
  EXPECT_LE(savedAt, after);
  // savedAt is taken from the index itself, so this line proves nothing about it; the bounds above
  // do. Every other byte is compared with a value known beforehand.
  EXPECT_EQ(index, IndexBytes(1, {{1173030676u, body, 11, 3600, savedAt}}));
  EXPECT_EQ(cache.RecordCount(), 1u);

  NetResCacheEntry found;
  ASSERT_TRUE(cache.Lookup(url, found));
  EXPECT_EQ(found.size, 11u);
  EXPECT_EQ(found.path, body);
  EXPECT_EQ(found.recordOffset, 4u);
  EXPECT_EQ(found.lifetime, 3600);
  EXPECT_EQ(found.savedAt, savedAt);
  EXPECT_FALSE(found.expired);
  // A lookup describes the body by path and size but hands out no open file.
  EXPECT_FALSE(found.file);

  // A new cache on the same directory reads the same entry back.
  CNetResCache reloaded(dir.path().c_str());
  NetResCacheEntry again;
  ASSERT_TRUE(reloaded.Lookup(url, again));
  EXPECT_EQ(again.size, 11u);
  EXPECT_EQ(again.path, body);
  EXPECT_EQ(again.savedAt, savedAt);
}

TEST(NetResCache, RecordsAreAppendedOneAfterTheOther) {
  TempDir dir;
  CNetResCache cache(dir.path().c_str());
  Store(cache, L"http://127.0.0.1/a", {"A"}, 0);
  Store(cache, L"http://127.0.0.1/bb", {"BB"}, 60);
  const std::string first = BodyPath(dir.path(), L"http://127.0.0.1/a");
  const std::string second = BodyPath(dir.path(), L"http://127.0.0.1/bb");

  const Bytes index = ReadBytes(cache.IndexPath());
  const size_t secondOffset = 4 + 28 + first.size();
  // The second record starts right after the first, at 32 plus the length of the first path, with
  // no padding. The size is asserted first because both SavedAtOf calls below depend on it.
  ASSERT_EQ(index.size(), secondOffset + 28 + second.size());
  EXPECT_EQ(index, IndexBytes(2, {{HashNetResUrl(L"http://127.0.0.1/a"), first, 1, 0,
                                   SavedAtOf(index, 4, first.size())},
                                  {HashNetResUrl(L"http://127.0.0.1/bb"), second, 2, 60,
                                   SavedAtOf(index, secondOffset, second.size())}}));
  const std::vector<NetResCacheEntry> listed = cache.Entries();
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].recordOffset, 4u);
  EXPECT_EQ(listed[1].recordOffset, secondOffset);
}

// Both bodies share one path, so the new record has the same length as the old one and can
// overwrite it without moving anything behind it.
TEST(NetResCache, SecondBodyForOneUrlRewritesItsRecordInPlace) {
  TempDir dir;
  CNetResCache cache(dir.path().c_str());
  const wchar_t* url = L"http://127.0.0.1/skin.zip";
  const std::string body = BodyPath(dir.path(), url);
  Store(cache, url, {"first"}, 10);
  const Bytes firstIndex = ReadBytes(cache.IndexPath());
  Store(cache, url, {"the ", "second"}, 0);

  const Bytes index = ReadBytes(cache.IndexPath());
  ASSERT_EQ(index.size(), firstIndex.size());
  const int64_t savedAt = SavedAtOf(index, 4, body.size());
  // Times are whole seconds, so both stores may carry the same savedAt; only going backwards would
  // be wrong.
  EXPECT_GE(savedAt, SavedAtOf(firstIndex, 4, body.size()));
  EXPECT_EQ(index, IndexBytes(1, {{HashNetResUrl(url), body, 10, 0, savedAt}}));
  EXPECT_EQ(ReadBytes(body), Bytes({'t', 'h', 'e', ' ', 's', 'e', 'c', 'o', 'n', 'd'}));

  // The listed entry describes the body that is on disk now, in this cache and the next.
  NetResCacheEntry found;
  ASSERT_TRUE(cache.Lookup(url, found));
  EXPECT_EQ(found.size, 10u);
  EXPECT_EQ(found.lifetime, 0);
  EXPECT_EQ(found.savedAt, savedAt);
  EXPECT_EQ(cache.Entries().size(), 1u);
  CNetResCache reloaded(dir.path().c_str());
  ASSERT_TRUE(reloaded.Lookup(url, found));
  EXPECT_EQ(found.size, 10u);
}

// One record of an index written before the cache loads it.
struct LoadCase {
  const char* name;
  int64_t lifetime;
  // savedAt = now - this.
  int64_t storedAgo;
  // Used both as the size in the record and as the length of the body file written for it.
  uint32_t size;
  bool bodyExists;
  // After loading:
  bool listed;
  // Compared only when the entry is listed.
  bool expired;
  bool bodyKept;
};

// In seconds, like savedAt and lifetime: 86400.
const int64_t kDay = 24 * 3600;
// Time since expiry is storedAgo - lifetime. In the third row that is 3660 - 60 = 3600 seconds:
// too old for a hit, but still listed. The fourth row stays 600 seconds short of seven days, so a
// slow run cannot push it over. The fifth is exactly 604800 seconds past expiry, which already
// counts as seven days.
const LoadCase kLoadCases[] = {
    {"lifetime 0 never goes stale", 0, 400 * kDay, 5, true, true, false, true},
    {"within its lifetime", 3600, 60, 5, true, true, false, true},
    {"ran out an hour ago: a miss, still listed", 60, 3660, 5, true, true, true, true},
    {"ran out just under 7 days ago", 60, 60 + 7 * kDay - 600, 5, true, true, true, true},
    {"ran out 7 days ago: body deleted", 60, 60 + 7 * kDay, 5, true, false, false, false},
    {"ran out 30 days ago: body deleted", 60, 60 + 30 * kDay, 5, true, false, false, false},
    {"body file gone", 0, 10, 5, false, false, false, false},
    {"size 0", 0, 10, 0, true, false, false, true},
};

TEST(NetResCacheLoad, LifetimesAndTheSevenDayRule) {
  TempDir dir;
  std::vector<IndexRecord> records;
  std::vector<std::wstring> urls;
  const int64_t now = NowSeconds();
  for (size_t i = 0; i < std::size(kLoadCases); ++i) {
    const LoadCase& c = kLoadCases[i];
    urls.push_back(L"http://127.0.0.1/case/" + std::to_wstring(i));
    const std::string body = BodyPath(dir.path(), urls.back().c_str());
    if (c.bodyExists) WriteBytes(body, Bytes(c.size, 'x'));
    // The record is written even when its body file is not, which is how the "body file gone" row
    // comes about.
    records.push_back(
        {HashNetResUrl(urls.back().c_str()), body, c.size, c.lifetime, now - c.storedAgo});
  }
  const Bytes index = IndexBytes(static_cast<uint32_t>(records.size()), records);
  WriteBytes(dir.path() + "\\cache.db", index);

  CNetResCache cache(dir.path().c_str());
  const std::vector<NetResCacheEntry> listed = cache.Entries();
  for (size_t i = 0; i < std::size(kLoadCases); ++i) {
    const LoadCase& c = kLoadCases[i];
    SCOPED_TRACE(c.name);
    const NetResCacheEntry* entry = nullptr;
    for (const NetResCacheEntry& e : listed) {
      // Entries are matched by hash, since skipped records make positions in listed differ from
      // those in kLoadCases.
      if (e.hash == HashNetResUrl(urls[i].c_str())) entry = &e;
    }
    EXPECT_EQ(entry != nullptr, c.listed);
    if (entry) {
      EXPECT_EQ(entry->expired, c.expired);
    }
    NetResCacheEntry found;
    // An expired entry misses here although it is listed; staying listed is what lets a later
    // store rewrite its record.
    EXPECT_EQ(cache.Lookup(urls[i].c_str(), found), c.listed && !c.expired);
    EXPECT_EQ(netres_test::FileExists(BodyPath(dir.path(), urls[i].c_str())), c.bodyKept);
  }
  // Skipped records stay in the index and keep counting in its header.
  EXPECT_EQ(ReadBytes(cache.IndexPath()), index);
  // This is the count in the index header, not the number of usable entries: eight records, of
  // which only the first four rows are listed.
  EXPECT_EQ(cache.RecordCount(), records.size());
  Store(cache, L"http://127.0.0.1/new", {"new"}, 0);
  const Bytes after = ReadBytes(cache.IndexPath());
  EXPECT_EQ(after.size(), index.size() + 28 + BodyPath(dir.path(), L"http://127.0.0.1/new").size());
  // The lowest byte of the count is enough for a value this small: 8 + 1 = 9.
  EXPECT_EQ(after[0], records.size() + 1);
  // The new record goes at the old end of the file, behind the skipped ones. An offset worked out
  // from the listed entries alone would overwrite records.
  EXPECT_EQ(cache.Entries().back().recordOffset, index.size());
}

TEST(NetResCacheLoad, StaleEntryIsRewrittenInPlaceAndFreshAgain) {
  TempDir dir;
  const wchar_t* url = L"http://127.0.0.1/stale";
  const std::string body = BodyPath(dir.path(), url);
  WriteBytes(body, Bytes(3, 'o'));
  // Expired 3600 - 60 = 3540 seconds ago, well under seven days, so loading keeps both the body
  // and the listing.
  WriteBytes(dir.path() + "\\cache.db",
             IndexBytes(1, {{HashNetResUrl(url), body, 3, 60, NowSeconds() - 3600}}));
  CNetResCache cache(dir.path().c_str());
  NetResCacheEntry found;
  ASSERT_FALSE(cache.Lookup(url, found));

  Store(cache, url, {"fresh"}, 120);
  const Bytes index = ReadBytes(cache.IndexPath());
  // Still one record at offset 4: the store found the expired entry and replaced its size,
  // lifetime and savedAt instead of appending.
  EXPECT_EQ(index,
            IndexBytes(1, {{HashNetResUrl(url), body, 5, 120, SavedAtOf(index, 4, body.size())}}));
  ASSERT_TRUE(cache.Lookup(url, found));
  EXPECT_EQ(found.size, 5u);
}

// Each record fails for its own reason: no body file, expired 8 * 86400 - 1 = 691199 seconds ago,
// and size 0. When not one record is usable the index is cut back to its header, whereas a single
// usable record leaves it untouched.
TEST(NetResCacheLoad, IndexWithNothingUsableIsResetToACountOfZero) {
  TempDir dir;
  const std::string stale = BodyPath(dir.path(), L"http://127.0.0.1/old");
  const std::string empty = BodyPath(dir.path(), L"http://127.0.0.1/empty");
  WriteBytes(stale, Bytes(4, 's'));
  WriteBytes(empty, Bytes());
  WriteBytes(
      dir.path() + "\\cache.db",
      IndexBytes(3, {{HashNetResUrl(L"http://127.0.0.1/gone"), dir.path() + "\\1", 9, 0, 0},
                     {HashNetResUrl(L"http://127.0.0.1/old"), stale, 4, 1, NowSeconds() - 8 * kDay},
                     {HashNetResUrl(L"http://127.0.0.1/empty"), empty, 0, 0, 0}}));
  CNetResCache cache(dir.path().c_str());
  EXPECT_EQ(ReadBytes(cache.IndexPath()), Bytes(4, 0));
  EXPECT_EQ(cache.RecordCount(), 0u);
  EXPECT_TRUE(cache.Entries().empty());
  EXPECT_EQ(GetFileAttributesA(stale.c_str()), INVALID_FILE_ATTRIBUTES);

  Store(cache, L"http://127.0.0.1/next", {"n"}, 0);
  // After the reset the first new record takes the place right behind the header.
  EXPECT_EQ(cache.Entries().front().recordOffset, 4u);
  EXPECT_EQ(ReadBytes(cache.IndexPath())[0], 1);
}

struct DamageCase {
  const char* name;
  // Bytes of the whole index to keep (0 = all).
  size_t keep;
  // Written over the second record's path length; 0 leaves that record as it is.
  uint32_t secondPathLength;
};

TEST(NetResCacheLoad, ReadingStopsAtADamagedRecord) {
  const DamageCase cases[] = {
      {"path length over 260", 0, 261},
      {"last record cut short", 1, 0},
  };
  for (const DamageCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::vector<IndexRecord> records;
    const wchar_t* urls[] = {L"http://127.0.0.1/1", L"http://127.0.0.1/2", L"http://127.0.0.1/3"};
    for (const wchar_t* url : urls) {
      WriteBytes(BodyPath(dir.path(), url), Bytes(2, 'b'));
      // With lifetime 0 a savedAt of 0 does not matter, so only the damage can make a record miss.
      records.push_back({HashNetResUrl(url), BodyPath(dir.path(), url), 2, 0, 0});
    }
    Bytes index = IndexBytes(3, records);
    const size_t second = 4 + 28 + records[0].path.size();
    if (c.secondPathLength) {
      // The length is stored little-endian: 261 becomes 5 in the low byte and 1 in the next.
      index[second + 4] = static_cast<uint8_t>(c.secondPathLength);
      index[second + 5] = static_cast<uint8_t>(c.secondPathLength >> 8);
    }
    // Takes keep bytes off the end, so 1 leaves the third record one byte short.
    if (c.keep) index.resize(index.size() - c.keep);
    WriteBytes(dir.path() + "\\cache.db", index);

    CNetResCache cache(dir.path().c_str());
    NetResCacheEntry found;
    EXPECT_TRUE(cache.Lookup(urls[0], found));
    // A bad path length loses the second record and also the third, whose start can only be found
    // through that length. A cut at the end costs only the third, and records read before the
    // damage stay usable.
    EXPECT_EQ(cache.Lookup(urls[1], found), c.secondPathLength == 0);
    EXPECT_FALSE(cache.Lookup(urls[2], found));
  }
}

TEST(NetResCache, EmptyBodyIsNeverRecorded) {
  TempDir dir;
  CNetResCache cache(dir.path().c_str());
  const wchar_t* url = L"http://127.0.0.1/empty";
  Store(cache, url, {}, 0);
  EXPECT_EQ(ReadBytes(cache.IndexPath()), Bytes(4, 0));
  EXPECT_TRUE(cache.Entries().empty());
  // Commit refuses an empty body and leaves no file behind for it.
  EXPECT_EQ(GetFileAttributesA(BodyPath(dir.path(), url).c_str()), INVALID_FILE_ATTRIBUTES);
}

// An empty or broken second body has already replaced the first one's file: the URL is no
// longer answered from the cache, now or after a reload.
TEST(NetResCache, ReplacedBodyThatIsNotStoredLeavesTheUrlUncached) {
  const char* const ways[] = {"empty", "abandoned"};
  for (const char* way : ways) {
    SCOPED_TRACE(way);
    TempDir dir;
    const wchar_t* url = L"http://127.0.0.1/pic.png";
    {
      CNetResCache cache(dir.path().c_str());
      Store(cache, url, {"picture"}, 0);
      // The new entry has the same path as the stored picture, so starting it already gives up the
      // old body, whatever happens next.
      std::unique_ptr<NetResCacheEntry> entry = cache.NewEntry(url, 0);
      if (std::string(way) == "empty") {
        cache.Commit(*entry);
      } else {
        // Two bytes reach the entry before it is abandoned, as when a download breaks off partway.
        cache.Append(*entry, reinterpret_cast<const uint8_t*>("pi"), 2);
        cache.Abandon(*entry);
      }
      NetResCacheEntry found;
      EXPECT_FALSE(cache.Lookup(url, found));
      EXPECT_EQ(GetFileAttributesA(BodyPath(dir.path(), url).c_str()), INVALID_FILE_ATTRIBUTES);
    }
    // The first cache has been destroyed by now, so this one sees only what is on disk.
    CNetResCache reloaded(dir.path().c_str());
    NetResCacheEntry found;
    EXPECT_FALSE(reloaded.Lookup(url, found));
  }
}

TEST(NetResCache, BodyFileThatCannotBeMadeStoresNothing) {
  TempDir dir;
  // A directory that does not exist, and one whose body names do not fit in 259 characters.
  const std::string missing = dir.path() + "\\missing";
  // The directory text is always 251 characters: n for the temp path, one backslash and 250 - n
  // letters. Another backslash and the ten digits of 1173030676 make 262, over the limit of 259.
  // The temp path itself must be no longer than 250, or the subtraction wraps.
  const std::string longDir = dir.path() + "\\" + std::string(250 - dir.path().size(), 'd');
  for (const std::string& where : {missing, longDir}) {
    SCOPED_TRACE(where);
    CNetResCache cache(where.c_str());
    std::unique_ptr<NetResCacheEntry> entry = cache.NewEntry(L"http://127.0.0.1/x", 0);
    EXPECT_FALSE(entry->file);
    // Without a file Append adds nothing to size, so Commit sees an empty body and returns false.
    cache.Append(*entry, reinterpret_cast<const uint8_t*>("x"), 1);
    EXPECT_EQ(entry->size, 0u);
    EXPECT_FALSE(cache.Commit(*entry));
    EXPECT_TRUE(cache.Entries().empty());
  }
  CNetResCache cache(longDir.c_str());
  // A name that does not fit leaves the path empty, not cut short, so it cannot point at some
  // other file.
  EXPECT_TRUE(cache.NewEntry(L"http://127.0.0.1/x", 0)->path.empty());
}

TEST(NetResCache, EmptyDirectoryTextUsesTheRootOfTheCurrentDrive) {
  TempDir dir;
  char previous[MAX_PATH];
  GetCurrentDirectoryA(MAX_PATH, previous);
  // A path that starts with a backslash but names no drive is resolved against the current drive.
  // Moving into the temp directory fixes which drive that is, and the test needs write access to
  // its root.
  ASSERT_TRUE(SetCurrentDirectoryA(dir.path().c_str()));
  // The drive letter and colon, used to name the same files independently of the current
  // directory.
  const std::string root = dir.path().substr(0, 2);
  const wchar_t* url = L"http://127.0.0.1/root";
  {
    CNetResCache cache("");
    EXPECT_EQ(cache.IndexPath(), "\\cache.db");
    EXPECT_EQ(ReadBytes(root + "\\cache.db"), Bytes(4, 0));
    Store(cache, url, {"r"}, 0);
    EXPECT_EQ(cache.Entries().front().path, "\\" + std::to_string(HashNetResUrl(url)));
    EXPECT_EQ(ReadBytes(root + "\\" + std::to_string(HashNetResUrl(url))), Bytes(1, 'r'));
  }
  // These two files lie outside the temp directory and have to be deleted by hand, after the cache
  // has gone out of scope.
  DeleteFileA((root + "\\cache.db").c_str());
  DeleteFileA((root + "\\" + std::to_string(HashNetResUrl(url))).c_str());
  // Restored while dir still exists, because Windows will not remove a directory that is a
  // process's current one.
  SetCurrentDirectoryA(previous);
}

}  // namespace
