#include "install/zip/Unzip.h"

#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "base/RunLog.h"
#include "base/TextEncoding.h"
#include "base/UniqueHandle.h"
#include "tests/install/ExtractionFixture.h"
#include "tests/support/ZipBuilder.h"

using namespace extraction_test;
using namespace testfiles;
using namespace zipfixture;

namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

std::wstring W(const std::string& ascii) { return std::wstring(ascii.begin(), ascii.end()); }

ZipEntryOptions Stored() {
  ZipEntryOptions o;
  o.method = kStored;
  return o;
}

ZipEntryOptions WithMethod(uint16_t method) {
  ZipEntryOptions o;
  o.method = method;
  return o;
}

// A package as the updater receives it: files at the top and two levels down, a directory
// entry, an empty directory two levels deep, stored and deflated data, Unix and DOS hosts.
struct Package {
  ZipBuilder zip;
  std::vector<std::pair<std::string, std::string>> files;  // relative path, content
  Package() {
    ZipEntryOptions unix;
    unix.host = kHostUnix;
    unix.externalAttributes = 0100644u << 16;
    AddFile("Kivaro.exe", TextData(5000), {});
    zip.AddDirectory("skins/");
    AddFile("skins/default/main.xml", TextData(300, 2), Stored());
    zip.AddDirectory("cache/empty/");
    AddFile("data\\levels\\1.dat", RandomData(70000), unix);
    AddFile("empty.txt", "", {});
  }
  void AddFile(const std::string& name, const std::string& data, const ZipEntryOptions& o) {
    zip.Add(name, data, o);
    files.emplace_back(name, data);
  }
};

const std::vector<std::wstring> kPackageTree = {L"Kivaro.exe",       L"cache\\",
                                                L"cache\\empty\\",   L"data\\",
                                                L"data\\levels\\",   L"data\\levels\\1.dat",
                                                L"empty.txt",        L"skins\\",
                                                L"skins\\default\\", L"skins\\default\\main.xml"};

std::vector<ProgressStep> PackageTrace(const std::wstring& base) {
  return {{0, 6, base + L"Kivaro.exe", 0},
          {1, 6, base + L"skins/", 0},
          {2, 6, base + L"skins/default/main.xml", 0},
          {3, 6, base + L"cache/empty/", 0},
          {4, 6, base + L"data\\levels\\1.dat", 0},
          {5, 6, base + L"empty.txt", 0}};
}

void ExpectPackageFiles(const Package& package, const std::wstring& root) {
  EXPECT_THAT(ListTree(root), ElementsAreArray(kPackageTree));
  for (const auto& [name, data] : package.files) {
    std::string bytes;
    EXPECT_TRUE(ReadWholeFile(root + W(name), bytes)) << name;
    EXPECT_EQ(bytes, data) << name;
  }
}

struct DestinationCase {
  const char* name;
  const wchar_t* given;  // below the scratch folder
  const wchar_t* base;   // what every entry path starts with
  bool exists;
};

// The same package into destinations given with and without a closing separator, existing
// or missing with their parents: one separator between destination and name, the same files.
TEST(UnzipAll, DestinationForms) {
  const DestinationCase cases[] = {
      {"existing, no separator", L"dest", L"dest\\", true},
      {"existing, backslash", L"dest\\", L"dest\\", true},
      {"existing, slash", L"dest/", L"dest/", true},
      {"missing with parents", L"new\\a\\b", L"new\\a\\b\\", false},
      {"missing with parents, backslash", L"new\\a\\b\\", L"new\\a\\b\\", false},
  };
  const Package package;
  for (Form form : kForms) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(FormName(form)) + ": " + c.name);
      ScratchDirectory scratch;
      if (c.exists) {
        ASSERT_TRUE(CreateDirectoryW((scratch.path() + L"dest").c_str(), nullptr));
      }
      RecordingSink sink;
      EXPECT_EQ(Unzip(form, package.zip.Bytes(), scratch, scratch.path() + c.given, &sink), 0u);
      EXPECT_THAT(sink.steps, ElementsAreArray(PackageTrace(scratch.path() + c.base)));
      ExpectPackageFiles(package, scratch.path() + c.base);
    }
  }
}

// A destination that cannot be made ends the run with 512 before the archive is looked at.
TEST(UnzipAll, DestinationThatCannotBeCreated) {
  const Package package;
  for (Form form : kForms) {
    SCOPED_TRACE(FormName(form));
    ScratchDirectory scratch;
    ASSERT_TRUE(WriteWholeFile(scratch.path() + L"file.txt", "x"));
    const std::wstring unreachable[] = {scratch.path() + L"file.txt\\sub",
                                        L"kivaro-relative-missing\\dest", L""};
    for (const auto& dest : unreachable) {
      RecordingSink sink;
      EXPECT_EQ(Unzip(form, package.zip.Bytes(), scratch, dest, &sink), 512u);
      EXPECT_THAT(sink.steps, IsEmpty());
    }
    std::vector<std::wstring> tree = {L"file.txt"};
    if (form == Form::File) tree.push_back(L"package.zip");
    EXPECT_THAT(ListTree(scratch.path()), ElementsAreArray(tree)) << "nothing was created";
  }
}

// The memory form reads nothing when the destination fails: the bytes here cannot be read at
// all without a fault.
TEST(UnzipAll, DestinationFailureLeavesTheArchiveUntouched) {
  ScratchDirectory scratch;
  ASSERT_TRUE(WriteWholeFile(scratch.path() + L"file.txt", "x"));
  void* guarded = VirtualAlloc(nullptr, 65536, MEM_COMMIT | MEM_RESERVE, PAGE_NOACCESS);
  ASSERT_NE(guarded, nullptr);
  RecordingSink sink;
  EXPECT_EQ(UnzipAllFromMemory(guarded, 65536, scratch.path() + L"file.txt\\sub", &sink), 512u);
  EXPECT_THAT(sink.steps, IsEmpty());
  VirtualFree(guarded, 0, MEM_RELEASE);
}

// The archive is read where it lies and never written to.
TEST(UnzipAll, MemoryArchiveIsReadInPlace) {
  const Package package;
  const std::string bytes = package.zip.Bytes();
  void* block = VirtualAlloc(nullptr, bytes.size(), MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
  ASSERT_NE(block, nullptr);
  memcpy(block, bytes.data(), bytes.size());
  DWORD old = 0;
  ASSERT_TRUE(VirtualProtect(block, bytes.size(), PAGE_READONLY, &old));
  ScratchDirectory scratch;
  RecordingSink sink;
  EXPECT_EQ(UnzipAllFromMemory(block, bytes.size(), scratch.path() + L"dest", &sink), 0u);
  EXPECT_THAT(sink.steps, ElementsAreArray(PackageTrace(scratch.path() + L"dest\\")));
  ExpectPackageFiles(package, scratch.path() + L"dest\\");
  VirtualFree(block, 0, MEM_RELEASE);
}

// Archives that cannot be opened give 512 and no progress; the destination was made first.
TEST(UnzipAll, ArchiveThatCannotBeOpened) {
  const std::string whole = Package().zip.Bytes();
  const struct {
    const char* name;
    std::string bytes;
  } notZip[] = {
      {"text", "This is not a ZIP archive.\r\n"},
      {"empty", ""},
      {"first half of an archive", whole.substr(0, whole.size() / 2)},
      {"end record cut off", whole.substr(0, whole.size() - 10)},
      {"empty end record cut off", ZipBuilder().Bytes().substr(0, 20)},
  };
  for (Form form : kForms) {
    for (const auto& c : notZip) {
      SCOPED_TRACE(std::string(FormName(form)) + ": " + c.name);
      ScratchDirectory scratch;
      RecordingSink sink;
      EXPECT_EQ(Unzip(form, c.bytes, scratch, scratch.path() + L"dest", &sink), 512u);
      EXPECT_THAT(sink.steps, IsEmpty());
      EXPECT_THAT(ListTree(scratch.path() + L"dest\\"), IsEmpty());
      EXPECT_NE(GetFileAttributesW((scratch.path() + L"dest").c_str()), INVALID_FILE_ATTRIBUTES);
    }
  }
  ScratchDirectory scratch;
  RecordingSink sink;
  EXPECT_EQ(UnzipAllFromFile(scratch.path() + L"missing.zip", scratch.path() + L"dest", &sink),
            512u);
  EXPECT_EQ(UnzipAllFromFile(scratch.path(), scratch.path() + L"dest", &sink), 512u)
      << "a folder is no archive";
  EXPECT_EQ(UnzipAllFromMemory(nullptr, 0, scratch.path() + L"dest", &sink), 512u);
  EXPECT_THAT(sink.steps, IsEmpty());
}

// An archive without entries (its end record alone, with or without a comment) gives 0 and no
// progress.
TEST(UnzipAll, EmptyArchive) {
  const std::string bare = ZipBuilder().Bytes();
  std::string commented = bare;
  commented[20] = 5;
  commented += "hello";
  for (Form form : kForms) {
    for (const std::string& archive : {bare, commented}) {
      SCOPED_TRACE(std::string(FormName(form)) + (archive == bare ? "" : ", with a comment"));
      ScratchDirectory scratch;
      RecordingSink sink;
      EXPECT_EQ(Unzip(form, archive, scratch, scratch.path() + L"dest", &sink), 0u);
      EXPECT_THAT(sink.steps, IsEmpty());
      EXPECT_THAT(ListTree(scratch.path() + L"dest\\"), IsEmpty());
    }
  }
}

// A file that a running program holds open, or a folder standing where the file goes, cannot
// be replaced: 512 for that entry, and the installer's sink lets the run go on. (An existing
// read-only file fails the same way on Windows; Wine running as root replaces it, so it is not
// among the cases.)
TEST(UnzipAll, TargetsThatCannotBeReplaced) {
  ZipBuilder zip;
  zip.Add("a.txt", "new a").Add("locked.txt", "new locked").Add("folder", "new folder");
  zip.Add("b.txt", "new b");
  for (Form form : kForms) {
    for (bool withSink : {true, false}) {
      SCOPED_TRACE(std::string(FormName(form)) + (withSink ? " with sink" : " without sink"));
      ScratchDirectory scratch;
      const std::wstring dest = scratch.path() + L"dest\\";
      ASSERT_TRUE(CreateDirectoryW(dest.c_str(), nullptr));
      ASSERT_TRUE(WriteWholeFile(dest + L"locked.txt", "old locked"));
      ASSERT_TRUE(CreateDirectoryW((dest + L"folder").c_str(), nullptr));
      // Held the way a running program holds its files: open, shared with nobody.
      UniqueFile holder(CreateFileW((dest + L"locked.txt").c_str(), GENERIC_READ, 0, nullptr,
                                    OPEN_EXISTING, 0, nullptr));
      ASSERT_TRUE(holder);

      RecordingSink sink;
      const uint32_t result = Unzip(form, zip.Bytes(), scratch, dest, withSink ? &sink : nullptr);
      holder.reset();

      std::string a, locked, b;
      EXPECT_TRUE(ReadWholeFile(dest + L"a.txt", a));
      EXPECT_TRUE(ReadWholeFile(dest + L"locked.txt", locked));
      EXPECT_EQ(a, "new a");
      EXPECT_EQ(locked, "old locked");
      if (withSink) {
        EXPECT_EQ(result, 0u);
        EXPECT_THAT(sink.steps, ElementsAre(ProgressStep{0, 4, dest + L"a.txt", 0},
                                            ProgressStep{1, 4, dest + L"locked.txt", 512},
                                            ProgressStep{2, 4, dest + L"folder", 512},
                                            ProgressStep{3, 4, dest + L"b.txt", 0}));
        EXPECT_THAT(ListTree(dest), ElementsAre(L"a.txt", L"b.txt", L"folder\\", L"locked.txt"));
        EXPECT_TRUE(ReadWholeFile(dest + L"b.txt", b));
        EXPECT_EQ(b, "new b");
      } else {
        EXPECT_EQ(result, 512u) << "without a sink the run stops at the first failure";
        EXPECT_THAT(ListTree(dest), ElementsAre(L"a.txt", L"folder\\", L"locked.txt"));
      }
    }
  }
}

struct DamageCase {
  const char* name;
  ZipEntryOptions options;
  bool bytesIntact;  // whether what was written is a true prefix of the data
};

std::vector<DamageCase> DamageCases() {
  auto with = [](uint16_t method, Damage damage, bool wrongCrc) {
    ZipEntryOptions o;
    o.method = method;
    o.damage = damage;
    o.wrongCrc = wrongCrc;
    return o;
  };
  return {
      {"deflate block type that does not exist", with(kDeflate, Damage::BadBlock, false), true},
      {"deflate data cut short", with(kDeflate, Damage::Truncated, false), true},
      {"stored data cut short", with(kStored, Damage::Truncated, false), true},
      {"deflate data with the wrong CRC-32", with(kDeflate, Damage::None, true), true},
      {"stored data with the wrong CRC-32", with(kStored, Damage::None, true), true},
      {"stored data with a changed byte", with(kStored, Damage::FlippedByte, false), false},
  };
}

// Bad data makes the run fail with 83886080 wherever the entry stands; the damaged entry gets
// no progress step and the entries after it are still written. The damaged file keeps what was
// written before the damage showed, and gets no times from the archive.
TEST(UnzipAll, DamagedData) {
  const std::string damagedData = TextData(40000) + RandomData(100000);
  for (Form form : kForms) {
    for (const auto& c : DamageCases()) {
      for (bool last : {true, false}) {
        for (bool withSink : {true, false}) {
          SCOPED_TRACE(std::string(FormName(form)) + ": " + c.name +
                       (last ? ", last" : ", earlier") + (withSink ? "" : ", no sink"));
          ZipBuilder zip;
          zip.Add("first.txt", "first");
          if (!last) zip.Add("bad.dat", damagedData, c.options);
          zip.Add("second.txt", "second");
          if (last) zip.Add("bad.dat", damagedData, c.options);
          ScratchDirectory scratch;
          const std::wstring dest = scratch.path() + L"dest\\";
          RecordingSink sink;
          const uint32_t result =
              Unzip(form, zip.Bytes(), scratch, dest, withSink ? &sink : nullptr);

          EXPECT_EQ(result, 83886080u);
          if (withSink) {
            EXPECT_THAT(sink.steps,
                        ElementsAre(ProgressStep{0, 3, dest + L"first.txt", 0},
                                    ProgressStep{last ? 1 : 2, 3, dest + L"second.txt", 0}));
          }
          EXPECT_THAT(ListTree(dest), ElementsAre(L"bad.dat", L"first.txt", L"second.txt"));
          std::string written;
          EXPECT_TRUE(ReadWholeFile(dest + L"bad.dat", written));
          if (c.bytesIntact) {
            EXPECT_EQ(written, damagedData.substr(0, written.size())) << "a prefix, or all bytes";
          } else {
            EXPECT_EQ(written.size(), damagedData.size());
          }
          WIN32_FILE_ATTRIBUTE_DATA data;
          ASSERT_TRUE(
              GetFileAttributesExW((dest + L"bad.dat").c_str(), GetFileExInfoStandard, &data));
          SYSTEMTIME st;
          FileTimeToSystemTime(&data.ftLastWriteTime, &st);
          EXPECT_NE(st.wYear, 2021) << "the archive's time is not applied";
        }
      }
    }
  }
}

struct UnwrittenCase {
  const char* name;
  ZipEntryOptions options;
  uint32_t result;
  bool pathKnown;  // whether the step names the entry or only the destination
  bool fileLeft;   // whether an output file was created
};

std::vector<UnwrittenCase> UnwrittenCases() {
  ZipEntryOptions encrypted;
  encrypted.encrypted = true;
  ZipEntryOptions mismatch;
  mismatch.localHeaderMismatch = true;
  ZipEntryOptions badExtra;
  badExtra.localExtraLength = 65535;
  return {
      {"encrypted", encrypted, 0x1000, true, true},
      {"bzip2", WithMethod(12), 0x700, false, false},
      {"lzma", WithMethod(14), 0x700, false, false},
      {"AES", WithMethod(99), 0x700, false, false},
      {"imploded", WithMethod(6), 0x700, false, false},
      {"local header differs", mismatch, 0x700, false, false},
      {"local extra field past the end", badExtra, 0x800, false, false},
  };
}

// Entries the extractor cannot write: with the installer's sink the run goes on with the
// next entry; without a sink it ends with the entry's own code.
TEST(UnzipAll, EntriesThatCannotBeWritten) {
  for (Form form : kForms) {
    for (const auto& c : UnwrittenCases()) {
      for (bool withSink : {true, false}) {
        SCOPED_TRACE(std::string(FormName(form)) + ": " + c.name + (withSink ? "" : ", no sink"));
        ZipBuilder zip;
        zip.Add("first.txt", "first").Add("sub/odd.dat", TextData(3000), c.options);
        zip.Add("last.txt", "last");
        ScratchDirectory scratch;
        const std::wstring dest = scratch.path() + L"dest\\";
        RecordingSink sink;
        const uint32_t result = Unzip(form, zip.Bytes(), scratch, dest, withSink ? &sink : nullptr);

        std::vector<std::wstring> tree = {L"first.txt"};
        if (withSink) tree.push_back(L"last.txt");
        if (c.fileLeft) tree.insert(tree.end(), {L"sub\\", L"sub\\odd.dat"});
        std::sort(tree.begin(), tree.end());
        EXPECT_THAT(ListTree(dest), ElementsAreArray(tree));
        if (withSink) {
          EXPECT_EQ(result, 0u);
          EXPECT_THAT(
              sink.steps,
              ElementsAre(ProgressStep{0, 3, dest + L"first.txt", 0},
                          ProgressStep{1, 3, c.pathKnown ? dest + L"sub/odd.dat" : dest, c.result},
                          ProgressStep{2, 3, dest + L"last.txt", 0}));
        } else {
          EXPECT_EQ(result, c.result);
        }
      }
    }
  }
}

// Every entry refused while it is unpacked is logged with its stored name and the reason in
// words, for the support engineer who has only the log.
TEST(UnzipAll, RefusedEntriesAreLoggedInWords) {
  const std::vector<DamageCase> damaged = DamageCases();
  const std::vector<UnwrittenCase> unwritten = UnwrittenCases();
  const struct {
    const ZipEntryOptions& options;
    const char* words;
  } kCases[] = {
      {damaged[0].options, "data does not inflate"},
      {damaged[1].options, "data ends before its recorded size"},
      {damaged[2].options, "data ends before its recorded size"},
      {damaged[3].options, "CRC mismatch"},
      {damaged[4].options, "CRC mismatch"},
      {damaged[5].options, "CRC mismatch"},
      {unwritten[0].options, "encrypted"},
      {unwritten[1].options, "unsupported method"},
      {unwritten[5].options, "local header disagrees with the central record"},
      {unwritten[6].options, "local extra field cannot be read"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.words);
    ZipBuilder zip;
    // Stored in code page 936 without the UTF-8 flag: the log shows those bytes as they lie.
    zip.Add("first.txt", "first").Add("data/\xb8\xfc.dat", TextData(30000), c.options);
    const std::string bytes = zip.Bytes();
    ScratchDirectory scratch;
    RunLog::StartIn(scratch.path() + L"log");
    (void)UnzipAll(ZipSource(bytes.data(), bytes.size()), scratch.path() + L"dest", nullptr);
    RunLog::Stop();
    std::string log;
    ASSERT_TRUE(ReadWholeFile(scratch.path() + L"log\\update.log", log));
    EXPECT_THAT(log, HasSubstr(std::string("unpacking refused: entry 1 \"data/\\xB8\\xFC.dat\": ") +
                               c.words + "\r\n"));
  }
}

// Whatever the sink answers other than 0 ends the run with that value.
TEST(UnzipAll, SinkEndsTheRun) {
  ZipBuilder zip;
  zip.Add("a.txt", "a").Add("b.txt", "b").Add("c.txt", "c");
  for (Form form : kForms) {
    SCOPED_TRACE(FormName(form));
    ScratchDirectory scratch;
    const std::wstring dest = scratch.path() + L"dest\\";
    RecordingSink sink(1, 7);
    EXPECT_EQ(Unzip(form, zip.Bytes(), scratch, dest, &sink), 7u);
    EXPECT_THAT(sink.steps, ElementsAre(ProgressStep{0, 3, dest + L"a.txt", 0},
                                        ProgressStep{1, 3, dest + L"b.txt", 0}));
    EXPECT_THAT(ListTree(dest), ElementsAre(L"a.txt", L"b.txt"));
  }
}

// A central directory that breaks off: the entries before the break are written, the broken
// record is reported with the destination alone, and the run fails with 0x700 because the
// rest of the package cannot be reached, even though the sink answered 0.
TEST(UnzipAll, CentralDirectoryThatBreaksOff) {
  for (Form form : kForms) {
    for (int broken : {0, 2}) {
      SCOPED_TRACE(std::string(FormName(form)) + ", broken record " + std::to_string(broken));
      ZipBuilder zip;
      for (int i = 0; i < 4; ++i) {
        ZipEntryOptions o;
        o.brokenCentralRecord = i == broken;
        zip.Add("f" + std::to_string(i) + ".txt", "data", o);
      }
      ScratchDirectory scratch;
      const std::wstring dest = scratch.path() + L"dest\\";
      RecordingSink sink;
      EXPECT_EQ(Unzip(form, zip.Bytes(), scratch, dest, &sink), 0x700u);
      std::vector<ProgressStep> expected;
      std::vector<std::wstring> tree;
      for (int i = 0; i < broken; ++i) {
        expected.push_back({i, 4, dest + L"f" + std::to_wstring(i) + L".txt", 0});
        tree.push_back(L"f" + std::to_wstring(i) + L".txt");
      }
      expected.push_back({broken, 4, dest, 0x700});
      EXPECT_THAT(sink.steps, ElementsAreArray(expected));
      EXPECT_THAT(ListTree(dest), ElementsAreArray(tree));
    }
  }
}

// 2021-06-15 12:30:00 in China (the tests' time zone) is 04:30:00 UTC.
const uint64_t kDosTimeUtc = UnixTicks(1623731400);

struct TimeCase {
  const char* name;
  ZipEntryOptions options;
  uint64_t write, access;  // 0: the time of extraction
};

// Times read back from the written files: the DOS time as local time on every time, each
// time the "UT" field names taken from there instead; a DOS date that names no day leaves the
// file's own time. (Wine keeps no creation time of its own on Linux; the write and access
// times carry the check.)
TEST(UnzipAll, FileTimes) {
  auto ut = [](std::optional<int32_t> w, std::optional<int32_t> a, std::optional<int32_t> c,
               uint32_t dos) {
    ZipEntryOptions o;
    o.utWrite = w;
    o.utAccess = a;
    o.utCreate = c;
    o.dosDateTime = dos;
    return o;
  };
  const uint32_t dos = DosDateTime(2021, 6, 15, 12, 30, 0);
  const TimeCase cases[] = {
      {"DOS time only", ut({}, {}, {}, dos), kDosTimeUtc, kDosTimeUtc},
      {"UT write time beats the DOS time", ut(1500000000, {}, {}, dos), UnixTicks(1500000000),
       kDosTimeUtc},
      {"UT write and access", ut(1500000000, 1400000000, 1300000000, dos), UnixTicks(1500000000),
       UnixTicks(1400000000)},
      {"UT with a DOS date of no day", ut(1500000000, {}, {}, 0), UnixTicks(1500000000), 0},
      {"no day and no UT", ut({}, {}, {}, 0), 0, 0},
  };
  for (Form form : kForms) {
    ZipBuilder zip;
    for (size_t i = 0; i < std::size(cases); ++i) {
      zip.Add("t" + std::to_string(i) + ".txt", TextData(100), cases[i].options);
    }
    ScratchDirectory scratch;
    const std::wstring dest = scratch.path() + L"dest\\";
    FILETIME before;
    GetSystemTimeAsFileTime(&before);
    ASSERT_EQ(Unzip(form, zip.Bytes(), scratch, dest, nullptr), 0u);
    FILETIME after;
    GetSystemTimeAsFileTime(&after);
    for (size_t i = 0; i < std::size(cases); ++i) {
      SCOPED_TRACE(std::string(FormName(form)) + ": " + cases[i].name);
      UniqueFile file(CreateFileW((dest + L"t" + std::to_wstring(i) + L".txt").c_str(),
                                  FILE_READ_ATTRIBUTES, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                                  nullptr));
      ASSERT_TRUE(file);
      FILETIME creation, access, write;
      ASSERT_TRUE(GetFileTime(file.get(), &creation, &access, &write));
      auto expectTime = [&](const FILETIME& got, uint64_t expected) {
        if (expected != 0) {
          EXPECT_EQ(Ticks(got), expected);
        } else {
          // Whole seconds on the Linux side: allow the second the run began in.
          EXPECT_GE(Ticks(got) + 10000000, Ticks(before));
          EXPECT_LE(Ticks(got), Ticks(after) + 10000000);
        }
      };
      expectTime(write, cases[i].write);
      expectTime(access, cases[i].access);
    }
  }
}

struct AttributeCase {
  const char* name;
  uint8_t host;
  uint32_t external;
  DWORD expected;  // INVALID_FILE_ATTRIBUTES: no file
};

// Attributes read back: a Unix mode without the owner-write bit gives a read-only file, a
// DOS or NTFS host gives the low byte's bits, a directory mode gives a directory.
TEST(UnzipAll, FileAttributes) {
  const AttributeCase cases[] = {
      {"unix rw-r--r--", kHostUnix, 0100644u << 16, FILE_ATTRIBUTE_ARCHIVE},
      {"unix r--r--r--", kHostUnix, 0100444u << 16,
       FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE},
      {"dos read-only", kHostDos, 0x21, FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE},
      {"dos hidden", kHostDos, 0x22, FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE},
      {"dos system", kHostDos, 0x24, FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE},
      {"ntfs read-only", kHostNtfs, 0x01, FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE},
      {"unix directory mode", kHostUnix, 040755u << 16, FILE_ATTRIBUTE_DIRECTORY},
      {"dos directory bit", kHostDos, 0x10, FILE_ATTRIBUTE_DIRECTORY},
  };
  for (Form form : kForms) {
    ZipBuilder zip;
    for (size_t i = 0; i < std::size(cases); ++i) {
      ZipEntryOptions o;
      o.host = cases[i].host;
      o.externalAttributes = cases[i].external;
      zip.Add("e" + std::to_string(i), "", o);
    }
    ScratchDirectory scratch;
    const std::wstring dest = scratch.path() + L"dest\\";
    ASSERT_EQ(Unzip(form, zip.Bytes(), scratch, dest, nullptr), 0u);
    for (size_t i = 0; i < std::size(cases); ++i) {
      SCOPED_TRACE(std::string(FormName(form)) + ": " + cases[i].name);
      EXPECT_EQ(GetFileAttributesW((dest + L"e" + std::to_wstring(i)).c_str()), cases[i].expected);
    }
  }
}

// Names: UTF-8 when the entry is marked so, the ANSI code page (936 here) otherwise.
TEST(UnzipAll, NameEncodings) {
  ZipEntryOptions utf8;
  utf8.utf8Name = true;
  ZipBuilder zip;
  zip.Add("\xe6\x9b\xb4\xe6\x96\xb0/\xe8\xaf\xb4\xe6\x98\x8e.txt", "utf8", utf8);  // 更新/说明.txt
  zip.Add("\xb8\xfc\xd0\xc2/\xbe\xc9.txt", "gbk");                                 // 更新/旧.txt
  zip.Add("\xe6\x9b\xb4\xe6\x96\xb0", "unmarked");  // the UTF-8 bytes of 更新, read as GBK
  for (Form form : kForms) {
    SCOPED_TRACE(FormName(form));
    ScratchDirectory scratch;
    const std::wstring dest = scratch.path() + L"dest\\";
    RecordingSink sink;
    ASSERT_EQ(Unzip(form, zip.Bytes(), scratch, dest, &sink), 0u);
    const std::wstring unmarked = AnsiToWideString("\xe6\x9b\xb4\xe6\x96\xb0");
    std::vector<std::wstring> tree = {L"\u66f4\u65b0\\", L"\u66f4\u65b0\\\u8bf4\u660e.txt",
                                      L"\u66f4\u65b0\\\u65e7.txt", unmarked};
    std::sort(tree.begin(), tree.end());
    EXPECT_THAT(ListTree(dest), ElementsAreArray(tree));
    EXPECT_EQ(unmarked, L"\u93c7\u5b58\u67ca");
  }
}

// A package larger than the archive reader's cache, whose central directory and local headers
// lie far apart: every entry arrives whole in both forms.
TEST(UnzipAll, PackageLargerThanTheReadCache) {
  ZipBuilder zip;
  std::vector<std::pair<std::wstring, std::string>> files;
  for (int i = 0; i < 300; ++i) {
    const std::string name = "d" + std::to_string(i % 7) + "/f" + std::to_string(i) + ".bin";
    std::string data = RandomData(3000 + 37 * i, i);
    ZipEntryOptions o;
    o.method = i % 3 == 0 ? kStored : kDeflate;
    zip.Add(name, data, o);
    files.emplace_back(W(name), std::move(data));
  }
  const std::string archive = zip.Bytes();
  ASSERT_GT(archive.size(), 1000000u);
  for (Form form : kForms) {
    SCOPED_TRACE(FormName(form));
    ScratchDirectory scratch;
    const std::wstring dest = scratch.path() + L"dest\\";
    RecordingSink sink;
    ASSERT_EQ(Unzip(form, archive, scratch, dest, &sink), 0u);
    ASSERT_EQ(sink.steps.size(), files.size());
    for (size_t i = 0; i < files.size(); ++i) {
      EXPECT_EQ(sink.steps[i], (ProgressStep{static_cast<int>(i), 300, dest + files[i].first, 0}));
      std::string bytes;
      EXPECT_TRUE(ReadWholeFile(dest + files[i].first, bytes));
      EXPECT_EQ(bytes, files[i].second) << i;
    }
  }
}

// An output path of 260 characters or more is not opened; names are cut to 259 bytes.
TEST(UnzipAll, LongNames) {
  ScratchDirectory scratch;
  const std::wstring dest = scratch.path() + L"dest\\";
  const size_t room = MAX_PATH - 1 - dest.size();  // longest name that still fits
  ZipBuilder zip;
  zip.Add(std::string(room, 'a'), "fits");
  zip.Add(std::string(room + 1, 'b'), "one too long");
  zip.Add(std::string(300, 'c'), "cut to 259 bytes, still too long");
  const std::string bytes = zip.Bytes();
  RecordingSink sink;
  ASSERT_EQ(UnzipAllFromMemory(bytes.data(), bytes.size(), dest, &sink), 0u);
  EXPECT_THAT(sink.steps, ElementsAre(ProgressStep{0, 3, dest + std::wstring(room, L'a'), 0},
                                      ProgressStep{1, 3, dest + std::wstring(room + 1, L'b'), 512},
                                      ProgressStep{2, 3, dest + std::wstring(259, L'c'), 512}));
  EXPECT_THAT(ListTree(dest), ElementsAre(std::wstring(room, L'a')));
}

}  // namespace
