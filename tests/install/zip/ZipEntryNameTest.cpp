/*
 * Checks the steps that turn a ZIP entry's stored name into text, a relative path, a comparison
 * key and a log string. Decoding picks between UTF-8 and the ANSI code page, stripping removes
 * prefixes and climbs, and the safety check refuses names that stripping leaves unusable. Each
 * function is tested by itself, mostly through a table whose rows are named in failure messages.
 * The decoding tables expect code page 936, so they assert it before running any row.
 */
#include "install/zip/ZipEntryName.h"

#include <windows.h>

#include <gtest/gtest.h>

#include "base/TextEncoding.h"
#include "zlib.h"

namespace {

struct StripCase {
  const char* name;
  const wchar_t* stored;
  const wchar_t* expected;
};

// A climb is two dots between separators or at the start, with a separator after them; everything
// up to and including it goes. In a/b/../../../x that leaves x. Removing one prefix can expose
// another, so the rules must repeat until none applies: C:/../D:\..\x loses both drives and both
// climbs. A final .. has no separator after it and stays, for IsSafeEntryName to refuse.
const StripCase kStripCases[] = {
    {"plain name kept", L"bin\\Kivaro.exe", L"bin\\Kivaro.exe"},
    {"two climbs with backslashes", L"..\\..\\bin\\a.txt", L"bin\\a.txt"},
    {"climb with slash", L"../a.txt", L"a.txt"},
    {"drive prefix", L"C:\\Windows\\a.txt", L"Windows\\a.txt"},
    {"drive prefix without separator", L"C:a.txt", L"a.txt"},
    {"any character before the colon", L"?:x", L"x"},
    {"leading slash", L"/etc/a.txt", L"etc/a.txt"},
    {"leading backslashes of a share", L"\\\\server\\share\\a.txt", L"server\\share\\a.txt"},
    {"climb inside", L"a/b/../../../x", L"x"},
    {"first backslash climb wins", L"a\\..\\b/../c", L"c"},
    {"backslash slash climb", L"a\\../b", L"b"},
    {"slash backslash climb", L"a/..\\b", L"b"},
    {"rules repeat in any order", L"C:/../D:\\..\\x", L"x"},
    {"climbs only", L"..\\..\\", L""},
    {"dots inside a name kept", L"a..b/c..", L"a..b/c.."},
    {"trailing climb is not a rule", L"a/..", L"a/.."},
    {"lone climb is not a rule", L"..", L".."},
    {"dot directory kept", L"./a", L"./a"},
    {"empty", L"", L""},
};

TEST(StripEntryName, Table) {
  for (const auto& c : kStripCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(StripEntryName(c.stored), c.expected);
  }
}

struct SafeCase {
  const char* name;
  const wchar_t* stripped;
  bool safe;
};

// Components of only dots or spaces are refused, except a single dot and an empty one, because
// Windows trims trailing dots and spaces from names. A colon is refused anywhere, since it can
// name an NTFS stream, and a device name such as aux is refused in any folder, not just as the
// last component. The empty name passes.
const SafeCase kSafeCases[] = {
    {"ordinary path", L"bin\\data\\a.txt", true},
    {"dot component", L"./a/./b", true},
    {"empty components", L"a//b", true},
    {"empty name", L"", true},
    {"dots inside names", L"a..b\\c..d", true},
    {"trailing climb", L"a/..", false},
    {"lone climb", L"..", false},
    {"three dots", L"...\\x", false},
    {"dots and spaces", L".. \\x", false},
    {"spaces only", L"a\\  \\b", false},
    {"stream", L"a.txt:evil", false},
    {"colon anywhere", L"a\\b:c\\d", false},
    {"device in the middle", L"aux\\x", false},
};

TEST(IsSafeEntryName, Table) {
  for (const auto& c : kSafeCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(IsSafeEntryName(c.stripped), c.safe);
  }
}

struct DecodeCase {
  const char* name;
  std::string bytes;
  bool utf8;
  const wchar_t* expected;
};

TEST(DecodeEntryName, AnsiUnlessMarkedUtf8) {
  ASSERT_EQ(GetACP(), 936u) << "the tests run with the Chinese ANSI code page";
  // The four GBK bytes and the six UTF-8 bytes spell the same two characters, so the flag alone
  // decides the reading. The NUL row passes its length explicitly, since a plain literal would end
  // at the NUL.
  const DecodeCase cases[] = {
      {"GBK without the mark", "\xb8\xfc\xd0\xc2/a.txt", false, L"\u66f4\u65b0/a.txt"},
      {"UTF-8 with the mark", "\xe6\x9b\xb4\xe6\x96\xb0/a.txt", true, L"\u66f4\u65b0/a.txt"},
      {"ASCII either way", "bin/a.txt", true, L"bin/a.txt"},
      {"stops at NUL", std::string("a.txt\0b", 7), false, L"a.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DecodeEntryName(c.bytes.data(), c.bytes.size(), c.utf8), c.expected);
  }
}

// The same UTF-8 bytes without the mark are read in the ANSI code page, as packages made
// without the mark always were.
TEST(DecodeEntryName, UnmarkedUtf8StaysAnsi) {
  const std::string bytes = "\xe6\x9b\xb4\xe6\x96\xb0.txt";
  const std::wstring decoded = DecodeEntryName(bytes.data(), bytes.size(), false);
  EXPECT_EQ(decoded, AnsiToWideString(bytes));
  // Fails if the decoder starts guessing UTF-8 from the bytes when the mark is absent.
  EXPECT_NE(decoded, L"\u66f4\u65b0.txt");
}

// An over-long or broken UTF-8 sequence never decodes to a dot or a separator.
TEST(DecodeEntryName, BrokenUtf8GivesNoDotsOrSeparators) {
  // Decoded carelessly, C0 AE gives 0x2E, a dot, C0 AF gives a slash and C1 9C gives 0x5C, a
  // backslash. Such characters would put a climb into a name whose raw bytes show none.
  for (const std::string bytes :
       {"\xc0\xae\xc0\xae\xc0\xaf", "\xe0\x80\xae\xe0\x80\xaf", "\xc1\x9c", "\xf0\x80\x80\xae"}) {
    const std::wstring decoded = DecodeEntryName(bytes.data(), bytes.size(), true);
    EXPECT_EQ(decoded.find_first_of(L"./\\"), std::wstring::npos);
  }
}

TEST(DecodeEntryName, KeepsTheFirst259Bytes) {
  const std::string stored(300, 'n');
  // 300 bytes are cut to 259, while a name of exactly 259 bytes is kept whole.
  EXPECT_EQ(DecodeEntryName(stored.data(), stored.size(), false), std::wstring(259, L'n'));
  EXPECT_EQ(DecodeEntryName(stored.data(), 259, true), std::wstring(259, L'n'));
}

// An Info-ZIP Unicode Path field (0x7075), version 1, naming `utf8` for stored bytes whose
// CRC-32 is `crc`.
std::string UnicodePathField(const std::string& utf8, uLong crc, unsigned char version = 1) {
  std::string field = "\x75\x70";
  // The size counts the version byte, the four CRC bytes and the name, but not the four header
  // bytes. For the 23 bytes of kUtf8Name it is 28, stored as 1C 00.
  const size_t size = 5 + utf8.size();
  field += static_cast<char>(size & 0xFF);
  field += static_cast<char>(size >> 8);
  field += static_cast<char>(version);
  for (int shift = 0; shift < 32; shift += 8) field += static_cast<char>((crc >> shift) & 0xFF);
  return field + utf8;
}

uLong Crc(const std::string& bytes) {
  return crc32(0L, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size()));
}

struct StoredCase {
  const char* name;
  std::string bytes;
  uint32_t flags;
  uint32_t host;
  std::string extra;
  std::wstring expected;
};

// 文档/更新说明.txt in UTF-8, and 更新 in code page 936.
const std::string kUtf8Name =
    "\xe6\x96\x87\xe6\xa1\xa3/\xe6\x9b\xb4\xe6\x96\xb0\xe8\xaf\xb4\xe6\x98\x8e.txt";
const std::wstring kWideName = L"\u6587\u6863/\u66f4\u65b0\u8bf4\u660e.txt";
const std::string kGbkName = "\xb8\xfc\xd0\xc2.txt";

TEST(DecodeStoredEntryName, AsTheirMakersMeantThem) {
  ASSERT_EQ(GetACP(), 936u) << "the tests run with the Chinese ANSI code page";
  // Unflagged bytes from host 3 are read as UTF-8 only if they are valid UTF-8; kGbkName starts
  // with B8, which cannot begin a sequence. A Unicode Path field counts only with version 1 and
  // the CRC of the stored bytes, so flipping one CRC bit makes it stale and the stored name is
  // used. The cut row keeps 12 bytes: header, version, CRC and three bytes of the name, fewer than
  // its size promises.
  const StoredCase cases[] = {
      {"Info-ZIP on Linux: UTF-8 from a Unix host, unflagged", kUtf8Name, 0, 3, "", kWideName},
      {"UTF-8 flag from any host", kUtf8Name, 0x0800, 0, "", kWideName},
      {"a Unix host's bytes that are no UTF-8 keep the ANSI code page", kGbkName, 0, 3, "",
       L"\u66f4\u65b0.txt"},
      {"a DOS host's UTF-8 bytes keep the ANSI code page", kUtf8Name, 0, 0, "",
       AnsiToWideString(kUtf8Name)},
      {"an NTFS host's UTF-8 bytes keep the ANSI code page", kUtf8Name, 0, 11, "",
       AnsiToWideString(kUtf8Name)},
      {"ASCII from a Unix host", "bin/a.txt", 0, 3, "", L"bin/a.txt"},
      {"Unicode Path field whose checksum matches", kGbkName, 0, 0,
       UnicodePathField(kUtf8Name, Crc(kGbkName)), kWideName},
      {"Unicode Path field after another field", kGbkName, 0, 0,
       std::string("UT\x05\x00\x01\x00\x00\x00\x00", 9) +
           UnicodePathField(kUtf8Name, Crc(kGbkName)),
       kWideName},
      {"Unicode Path field of an older name", kGbkName, 0, 0,
       UnicodePathField(kUtf8Name, Crc(kGbkName) ^ 1), L"\u66f4\u65b0.txt"},
      {"Unicode Path field of another version", kGbkName, 0, 0,
       UnicodePathField(kUtf8Name, Crc(kGbkName), 2), L"\u66f4\u65b0.txt"},
      {"Unicode Path field cut short", kGbkName, 0, 0,
       UnicodePathField(kUtf8Name, Crc(kGbkName)).substr(0, 12), L"\u66f4\u65b0.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StoredEntryName stored;
    stored.bytes = c.bytes.data();
    stored.length = c.bytes.size();
    stored.flags = c.flags;
    // The host sits in the high byte, as in the attribute tests; 30 is the same in every row.
    stored.versionMadeBy = (c.host << 8) | 30;
    stored.extra = reinterpret_cast<const unsigned char*>(c.extra.data());
    stored.extraSize = c.extra.size();
    EXPECT_EQ(DecodeStoredEntryName(stored), c.expected);
  }
}

// Names that Windows makes one file or folder of share a key; others never do.
TEST(EntryNameKey, Table) {
  // The key is upper case with backslashes, and loses dot and empty components as well as dots and
  // blanks at the end of each component: "a. /b.txt. ." becomes A\B.TXT. An empty key means the
  // destination folder itself.
  const struct {
    const char* name;
    const wchar_t* entry;
    const wchar_t* key;
  } kCases[] = {
      {"case folded", L"Data/Readme.txt", L"DATA\\README.TXT"},
      {"beyond ASCII", L"\u00e4/\u0444.txt", L"\u00c4\\\u0424.TXT"},
      {"Chinese kept", L"\u6587\u6863/a", L"\u6587\u6863\\A"},
      {"dot and empty components", L"a/./b//c", L"A\\B\\C"},
      {"trailing dots and blanks of each component", L"a. /b.txt. .", L"A\\B.TXT"},
      {"leading ones kept", L" .a", L" .A"},
      {"a folder's closing separator", L"a/b/", L"A\\B"},
      {"the destination itself", L"./", L""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(EntryNameKey(c.entry), c.key);
  }
}

// The log shows a stored name so that its bytes can be told exactly and no name can break a
// line or close its quotes.
TEST(EscapedEntryName, Table) {
  // Valid UTF-8 is shown as characters, while control characters and bytes outside a complete
  // sequence become \x and two hex digits. A stored backslash is doubled, so a name that really
  // contains \x cannot be taken for an escaped byte.
  const struct {
    const char* name;
    std::string stored;
    const wchar_t* shown;
  } kCases[] = {
      {"plain", "data/a.txt", L"\"data/a.txt\""},
      {"UTF-8 as it is", "\xe6\x96\x87\xe6\xa1\xa3/a", L"\"\u6587\u6863/a\""},
      {"code page 936 bytes", "\xb8\xfc.txt", L"\"\\xB8\\xFC.txt\""},
      {"a UTF-8 sequence cut short", "a\xe6\x96", L"\"a\\xE6\\x96\""},
      {"line breaks and controls", "a\r\nb\x7f", L"\"a\\x0D\\x0Ab\\x7F\""},
      {"quotes and backslashes", "say \"hi\"\\x", L"\"say \\\"hi\\\"\\\\x\""},
      {"a NUL", std::string("a\0b", 3), L"\"a\\x00b\""},
      {"empty", "", L"\"\""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(EscapedEntryName(c.stored), c.shown);
  }
}

}  // namespace
