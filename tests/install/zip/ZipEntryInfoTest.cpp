/*
 * Checks how ZIP entry metadata turns into Windows file attributes and FILETIMEs. Times are
 * compared as whole tick counts, with expected values built by UtcTicks or U. Le16, Le32 and Field
 * assemble extra fields byte by byte, so a row can also hold a cut or wrongly sized one. The DOS
 * time checks depend on the machine's time zone.
 */
#include "install/zip/ZipEntryInfo.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/install/ExtractionFixture.h"
#include "tests/support/ZipBuilder.h"

using extraction_test::Ticks;
using extraction_test::UnixTicks;
using zipfixture::DosDateTime;

namespace {

constexpr uint32_t kRo = FILE_ATTRIBUTE_READONLY;
constexpr uint32_t kHid = FILE_ATTRIBUTE_HIDDEN;
constexpr uint32_t kSys = FILE_ATTRIBUTE_SYSTEM;
constexpr uint32_t kDir = FILE_ATTRIBUTE_DIRECTORY;
constexpr uint32_t kArc = FILE_ATTRIBUTE_ARCHIVE;

struct AttributeCase {
  const char* name;
  uint32_t host;
  uint32_t external;
  uint32_t expected;
};

// The host picks which half of the external value counts. For hosts 3 and 19 it is the Unix mode
// in the high 16 bits: 0100444 has no write bit, so it gives read-only plus archive. For the other
// hosts it is the low DOS byte: 0x27 is 0x01, 0x02, 0x04 and 0x20 together.
const AttributeCase kAttributeCases[] = {
    {"unix file rw-r--r--", 3, 0100644u << 16, kArc},
    {"unix file r--r--r--", 3, 0100444u << 16, kRo | kArc},
    {"unix directory", 3, (040755u << 16) | 0x10, kDir | kArc},
    {"unix ignores the DOS byte", 3, (0100644u << 16) | 0x07, kArc},
    {"unix without a mode is read-only", 3, 0, kRo | kArc},
    {"macOS host read as unix", 19, 0100600u << 16, kArc},
    {"dos archive", 0, 0x20, kArc},
    {"dos read-only hidden system", 0, 0x27, kRo | kHid | kSys | kArc},
    {"dos directory", 0, 0x10, kDir},
    {"dos nothing set", 0, 0, 0},
    {"dos ignores the unix word", 0, (0100444u << 16) | 0x20, kArc},
    {"os/2 hpfs", 7, 0x21, kRo | kArc},
    {"ntfs", 11, 0x22, kHid | kArc},
    {"vfat", 14, 0x30, kDir | kArc},
};

TEST(EntryAttributes, ByHost) {
  for (const auto& c : kAttributeCases) {
    SCOPED_TRACE(c.name);
    // The host goes in the high byte; the low byte stays 20, so only the host varies between rows.
    EXPECT_EQ(EntryAttributes((c.host << 8) | 20, c.external), c.expected);
  }
}

// SystemTimeToFileTime reads its input as UTC, so no time zone enters the expected value. The
// zeroed milliseconds keep it on a whole second.
uint64_t UtcTicks(WORD year, WORD month, WORD day, WORD hour, WORD minute, WORD second) {
  SYSTEMTIME s = {};
  s.wYear = year;
  s.wMonth = month;
  s.wDay = day;
  s.wHour = hour;
  s.wMinute = minute;
  s.wSecond = second;
  FILETIME t;
  EXPECT_TRUE(SystemTimeToFileTime(&s, &t));
  return Ticks(t);
}

// The tests run in China's time zone (UTC+8, no daylight saving since 1991): the DOS time is
// local time there.
TEST(DosDateTimeToFileTime, ReadAsLocalTime) {
  // 12:30:58 at UTC+8 is 04:30:58 UTC. DOS times count in steps of two seconds, hence the even
  // seconds.
  EXPECT_EQ(Ticks(DosDateTimeToFileTime(DosDateTime(2021, 6, 15, 12, 30, 58))),
            UtcTicks(2021, 6, 15, 4, 30, 58));
  EXPECT_EQ(Ticks(DosDateTimeToFileTime(DosDateTime(1980, 1, 1, 8, 0, 0))),
            UtcTicks(1980, 1, 1, 0, 0, 0));
  EXPECT_EQ(Ticks(DosDateTimeToFileTime(DosDateTime(2107, 12, 31, 23, 59, 58))),
            UtcTicks(2107, 12, 31, 15, 59, 58));
}

TEST(DosDateTimeToFileTime, NoRealMomentGivesZero) {
  EXPECT_EQ(Ticks(DosDateTimeToFileTime(0)), 0u) << "month 0, day 0";
  // Month 13 and hour 25 still fit their bit fields, so such values can be stored although no
  // calendar has them.
  EXPECT_EQ(Ticks(DosDateTimeToFileTime(DosDateTime(2021, 13, 1, 0, 0, 0))), 0u);
  EXPECT_EQ(Ticks(DosDateTimeToFileTime(DosDateTime(2021, 6, 15, 25, 0, 0))), 0u);
}

TEST(UnixTimeToFileTime, Epochs) {
  // FILETIME counts 100-nanosecond steps from 1601; this is the distance to 1970.
  EXPECT_EQ(Ticks(UnixTimeToFileTime(0)), 116444736000000000ull);
  EXPECT_EQ(Ticks(UnixTimeToFileTime(1623731400)), UtcTicks(2021, 6, 15, 4, 30, 0));
  EXPECT_EQ(Ticks(UnixTimeToFileTime(-86400)), UtcTicks(1969, 12, 31, 0, 0, 0));
}

// Low byte first, as ZIP stores numbers: 60000 is 0xEA60 and becomes 60 EA. The braces make a
// two-character string; parentheses would mean a count and a character.
std::string Le16(uint32_t v) { return std::string{char(v & 0xFF), char(v >> 8)}; }
std::string Le32(uint32_t v) { return Le16(v & 0xFFFF) + Le16(v >> 16); }
std::string Field(const std::string& tag, const std::string& data) {
  return tag + Le16(static_cast<uint32_t>(data.size())) + data;
}

constexpr uint64_t kDos = 1000;  // stands for the DOS time every field starts from

struct TimestampCase {
  const char* name;
  std::string extra;
  uint64_t write, access, creation;  // seconds since 1970, or kDos
};

uint64_t U(int64_t seconds) { return UnixTicks(seconds); }

TEST(ApplyExtendedTimestamp, Table) {
  const std::string allThree = std::string(1, 7) + Le32(100) + Le32(200) + Le32(300);
  // The first data byte is a set of flags: 1 for write, 2 for access, 4 for creation. Only flagged
  // times are stored, in that order and without gaps, so flags 6 put the access time first. Flags
  // 3 followed by one time and "ab" set the write time and leave access alone. A size of 60000
  // runs past the end, so the UT field behind it is not reached.
  const TimestampCase cases[] = {
      {"no extra field", "", kDos, kDos, kDos},
      {"write time only", Field("UT", std::string(1, 1) + Le32(100)), U(100), kDos, kDos},
      {"all three", Field("UT", allThree), U(100), U(200), U(300)},
      {"access and creation", Field("UT", std::string(1, 6) + Le32(200) + Le32(300)), kDos, U(200),
       U(300)},
      {"after another field", Field("up", "xyz") + Field("UT", allThree), U(100), U(200), U(300)},
      {"first UT field wins", Field("UT", std::string(1, 1) + Le32(5)) + Field("UT", allThree),
       U(5), kDos, kDos},
      {"flags only", Field("UT", std::string(1, 0)), kDos, kDos, kDos},
      {"time cut by the end", Field("UT", std::string(1, 3) + Le32(100) + "ab"), U(100), kDos,
       kDos},
      {"negative time", Field("UT", std::string(1, 1) + Le32(0xFFFFFFFF)), U(-1), kDos, kDos},
      {"fewer than five bytes", "UT" + Le16(1), kDos, kDos, kDos},
      {"other tag only", Field("ux", std::string(11, 'x')), kDos, kDos, kDos},
      {"field size past the end", "zz" + Le16(60000) + Field("UT", allThree), kDos, kDos, kDos},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ZipEntryInfo info;
    // Every time starts at the same known value, so a time that the field should leave alone shows
    // up as changed if it is written.
    info.writeTime = info.accessTime = info.creationTime = FILETIME{static_cast<DWORD>(kDos), 0};
    ApplyExtendedTimestamp(reinterpret_cast<const unsigned char*>(c.extra.data()), c.extra.size(),
                           info);
    EXPECT_EQ(Ticks(info.writeTime), c.write);
    EXPECT_EQ(Ticks(info.accessTime), c.access);
    EXPECT_EQ(Ticks(info.creationTime), c.creation);
  }
}

}  // namespace
