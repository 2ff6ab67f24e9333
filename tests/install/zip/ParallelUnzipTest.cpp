// Extraction on several threads against the single-threaded run on the same archives: the same
// result, the same files with the same bytes, times and attributes, the same steps in the same
// order; and the first failure stopping every worker.
#include "install/zip/ParallelUnzip.h"

#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/UniqueHandle.h"
#include "tests/install/ExtractionFixture.h"
#include "tests/support/ZipBuilder.h"

using namespace extraction_test;
using namespace testfiles;
using namespace zipfixture;

namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// A package shaped like a release: files in a dozen folders (some with directory entries, some
// only implied), an empty folder, stored and deflated data from empty to a few hundred KB.
std::string ReleasePackage(int files) {
  ZipBuilder zip;
  zip.AddDirectory("bin/");
  zip.AddDirectory("cache/empty/");
  for (int i = 0; i < files; ++i) {
    ZipEntryOptions o;
    if (i % 7 == 0) o.method = kStored;
    if (i % 11 == 0) {
      o.host = kHostUnix;
      o.externalAttributes = 0100644u << 16;
    }
    o.dosDateTime = DosDateTime(2020 + i % 5, 1 + i % 12, 1 + i % 28, i % 24, i % 60, 2 * (i % 30));
    const size_t size = i % 50 == 3 ? 300000 : static_cast<size_t>((i * 7919) % 30000);
    const std::string data = i % 3 == 0 ? RandomData(size, i) : TextData(size, i);
    zip.Add("data/d" + std::to_string(i % 12) + "/f" + std::to_string(i) + ".dat", data, o);
    if (i % 40 == 0) zip.AddDirectory("data/d" + std::to_string(i % 12) + "/sub/");
  }
  zip.Add("bin/Kivaro.exe", TextData(70000, 99));
  return zip.Bytes();
}

std::string DamagedAmongGood() {
  ZipBuilder zip;
  for (int i = 0; i < 40; ++i) {
    ZipEntryOptions o;
    if (i == 5) o.damage = Damage::BadBlock;
    if (i == 30) o.wrongCrc = true;
    zip.Add("f" + std::to_string(i) + ".txt", TextData(20000 + i, i), o);
  }
  return zip.Bytes();
}

std::string UnwritableAmongGood() {
  ZipEntryOptions encrypted, mismatch, bzip2;
  encrypted.encrypted = true;
  mismatch.localHeaderMismatch = true;
  bzip2.method = 12;
  ZipBuilder zip;
  for (int i = 0; i < 30; ++i) zip.Add("ok/f" + std::to_string(i) + ".txt", TextData(5000, i));
  zip.Add("odd/encrypted.dat", TextData(3000), encrypted);
  zip.Add("odd/mismatch.dat", TextData(3000), mismatch);
  zip.Add("odd/bzip2.dat", TextData(3000), bzip2);
  zip.Add("../climbing.txt", "out");
  zip.Add("odd/../../climbing.txt", "out");
  zip.AddDirectory("../outside/");
  for (int i = 30; i < 40; ++i) zip.Add("ok/f" + std::to_string(i) + ".txt", TextData(5000, i));
  return zip.Bytes();
}

std::string BrokenCentralDirectory() {
  ZipBuilder zip;
  for (int i = 0; i < 24; ++i) {
    ZipEntryOptions o;
    o.brokenCentralRecord = i == 17;
    zip.Add("f" + std::to_string(i) + ".txt", TextData(3000, i), o);
  }
  return zip.Bytes();
}

std::string EndRecordAlone() { return std::string("PK\x05\x06", 4) + std::string(18, '\0'); }

std::string OneEntry() { return ZipBuilder().Add("only.txt", "only").Bytes(); }

std::string DirectoriesOnly() {
  ZipBuilder zip;
  zip.AddDirectory("a/").AddDirectory("a/b/").AddDirectory("c/");
  return zip.Bytes();
}

// One file written by several entries, named in other cases and forms: the last one's bytes
// are left, whichever worker meets them.
std::string OneFileManyEntries() {
  ZipBuilder zip;
  zip.Add("same.txt", TextData(90000, 1));
  for (int i = 0; i < 30; ++i) zip.Add("other/f" + std::to_string(i) + ".txt", TextData(4000, i));
  zip.Add("SAME.txt", TextData(8000, 2));
  zip.Add("other/../same.txt.", TextData(300, 3));
  zip.Add("other\\F3.TXT", TextData(100, 4));
  return zip.Bytes();
}

struct ArchiveCase {
  const char* name;
  std::string (*make)();
};

const ArchiveCase kArchives[] = {
    {"a release of 300 files in folders", [] { return ReleasePackage(300); }},
    {"damaged data among good files", DamagedAmongGood},
    {"entries that cannot be written among good ones", UnwritableAmongGood},
    {"a central directory that breaks off", BrokenCentralDirectory},
    {"an end record alone", EndRecordAlone},
    {"one entry", OneEntry},
    {"one file written by several entries", OneFileManyEntries},
    {"directories only", DirectoriesOnly},
};

// What one run leaves and tells, with every path relative to its destination.
struct Outcome {
  uint32_t result = 0;
  std::vector<std::wstring> tree;
  // Per file: bytes, last write time, attributes.
  std::vector<std::pair<std::wstring, std::string>> files;
  std::vector<ProgressStep> steps;
};

std::wstring Relative(const std::wstring& path, const std::wstring& dest) {
  return path.compare(0, dest.size(), dest) == 0 ? path.substr(dest.size()) : L"?" + path;
}

// Files the steps name as written get the archive's times; the others keep the time they were
// written at, which differs from run to run, and are compared by bytes and attributes alone.
Outcome Describe(uint32_t result, const std::wstring& dest, const RecordingSink& sink) {
  Outcome o;
  o.result = result;
  o.tree = ListTree(dest);
  std::set<std::wstring> written;
  for (const ProgressStep& step : sink.steps) {
    std::wstring name = Relative(step.entryPath, dest);
    o.steps.push_back(ProgressStep{step.index, step.count, name, step.result});
    std::replace(name.begin(), name.end(), L'/', L'\\');
    if (step.result == 0) written.insert(name);
  }
  for (const std::wstring& name : o.tree) {
    if (name.back() == L'\\') continue;
    const std::string bytes = WholeFile(dest + name);
    WIN32_FILE_ATTRIBUTE_DATA data = {};
    GetFileAttributesExW((dest + name).c_str(), GetFileExInfoStandard, &data);
    const std::string time = written.count(name) ? std::to_string(Ticks(data.ftLastWriteTime)) : "";
    o.files.emplace_back(name, bytes + "|" + time + "|" + std::to_string(data.dwFileAttributes));
  }
  return o;
}

// Where the parallel run reads the archive from: a file by name (each worker opens it), the
// one open file the installer holds (every worker reads the same handle), or memory.
enum class Source { Path, Handle, Memory };
const Source kSources[] = {Source::Path, Source::Handle, Source::Memory};
const char* SourceName(Source source) {
  return source == Source::Path ? "path" : source == Source::Handle ? "handle" : "memory";
}

uint32_t UnzipInParallel(Source source, const std::string& archive, const ScratchDirectory& scratch,
                         const std::wstring& dest, IUnzipProgressSink* sink, unsigned workers) {
  if (source == Source::Memory) {
    return UnzipAllInParallel(ZipSource(archive.data(), archive.size()), dest, sink, workers);
  }
  const std::wstring zipPath = scratch.path() + L"parallel.zip";
  if (!WriteWholeFile(zipPath, archive)) return 0xFFFFFFFF;
  if (source == Source::Path) return UnzipAllInParallel(ZipSource(zipPath), dest, sink, workers);
  UniqueFile file(CreateFileW(zipPath.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, 0, nullptr));
  if (!file) return 0xFFFFFFFE;
  return UnzipAllInParallel(ZipSource(file.get()), dest, sink, workers);
}

TEST(ParallelUnzip, SameResultsAsTheSingleThreadedRun) {
  for (const ArchiveCase& c : kArchives) {
    const std::string archive = c.make();
    ScratchDirectory scratch;
    const std::wstring single = scratch.path() + L"single\\";
    RecordingSink singleSink;
    const Outcome expected =
        Describe(Unzip(Form::File, archive, scratch, single, &singleSink), single, singleSink);
    for (Source source : kSources) {
      for (unsigned workers : {1u, 2u, 4u}) {
        SCOPED_TRACE(std::string(c.name) + ", " + SourceName(source) + ", " +
                     std::to_string(workers) + " workers");
        const std::string leaf = std::string(SourceName(source)) + std::to_string(workers) + "\\";
        const std::wstring dest = scratch.path() + std::wstring(leaf.begin(), leaf.end());
        RecordingSink sink;
        const uint32_t result = UnzipInParallel(source, archive, scratch, dest, &sink, workers);
        const Outcome outcome = Describe(result, dest, sink);
        EXPECT_EQ(outcome.result, expected.result);
        EXPECT_EQ(outcome.tree, expected.tree);
        EXPECT_TRUE(outcome.files == expected.files) << "bytes, times or attributes differ";
        EXPECT_THAT(outcome.steps, ElementsAreArray(expected.steps));
      }
    }
  }
}

// The sink answers as an installer that stops at the first failed entry: with a file the
// package would replace held open, the run ends with that entry's code, nothing is told after
// it, and the other workers stop after their current entries.
TEST(ParallelUnzip, FirstFailureStopsEveryWorker) {
  class StoppingSink final : public IUnzipProgressSink {
   public:
    uint32_t OnExtractProgress(int index, int count, const std::wstring& entryPath,
                               uint32_t entryResult) override {
      steps.push_back(ProgressStep{index, count, entryPath, entryResult});
      return entryResult;
    }
    std::vector<ProgressStep> steps;
  };
  ZipBuilder zip;
  // The held file comes first; the workers go on with the others while it is handled.
  zip.Add("held.dat", RandomData(400000));
  for (int i = 0; i < 400; ++i) zip.Add("f" + std::to_string(i) + ".txt", TextData(2000, i));
  const std::string archive = zip.Bytes();
  for (Source source : kSources) {
    for (unsigned workers : {1u, 2u, 4u}) {
      SCOPED_TRACE(std::string(SourceName(source)) + ", " + std::to_string(workers) + " workers");
      ScratchDirectory scratch;
      const std::wstring dest = scratch.path() + L"dest\\";
      ASSERT_TRUE(CreateDirectoryW(dest.c_str(), nullptr));
      ASSERT_TRUE(WriteWholeFile(dest + L"held.dat", "old"));
      UniqueFile holder(CreateFileW((dest + L"held.dat").c_str(), GENERIC_READ, 0, nullptr,
                                    OPEN_EXISTING, 0, nullptr));
      ASSERT_TRUE(holder);
      StoppingSink sink;
      EXPECT_EQ(UnzipInParallel(source, archive, scratch, dest, &sink, workers), 512u);
      EXPECT_THAT(sink.steps, ElementsAre(ProgressStep{0, 401, dest + L"held.dat", 512}));
      // Each worker finishes the entry it holds, no more.
      EXPECT_LT(ListTree(dest).size(), 40u);
      holder.reset();
    }
  }
}

// Without a sink the first entry, in archive order, that is neither written nor damaged ends
// the run with its own code, as in the single-threaded run; damaged data alone ends it with
// 83886080 and every file left.
TEST(ParallelUnzip, WithoutASinkTheFirstFailureIsTheResult) {
  for (Source source : kSources) {
    SCOPED_TRACE(SourceName(source));
    ScratchDirectory scratch;
    EXPECT_EQ(UnzipInParallel(source, UnwritableAmongGood(), scratch, scratch.path() + L"a\\",
                              nullptr, 4),
              Unzip(Form::File, UnwritableAmongGood(), scratch, scratch.path() + L"b\\", nullptr));
    EXPECT_EQ(
        UnzipInParallel(source, DamagedAmongGood(), scratch, scratch.path() + L"c\\", nullptr, 4),
        83886080u);
    EXPECT_EQ(ListTree(scratch.path() + L"c\\").size(), 40u);
  }
}

TEST(ParallelUnzip, MissingPackageOrDestinationIs512) {
  ScratchDirectory scratch;
  RecordingSink sink;
  EXPECT_EQ(UnzipAllInParallel(ZipSource(scratch.path() + L"missing.zip"), scratch.path() + L"dest",
                               &sink, 4),
            512u);
  // The destination is made before the package is found missing, as in the single run.
  EXPECT_NE(GetFileAttributesW((scratch.path() + L"dest").c_str()), INVALID_FILE_ATTRIBUTES);
  ASSERT_TRUE(WriteWholeFile(scratch.path() + L"file.txt", "a file"));
  const std::string archive = OneEntry();
  const ZipSource memory(archive.data(), archive.size());
  EXPECT_EQ(UnzipAllInParallel(memory, scratch.path() + L"file.txt\\sub", &sink, 4), 512u);
  EXPECT_EQ(UnzipAllInParallel(memory, L"", &sink, 4), 512u);
  EXPECT_TRUE(sink.steps.empty());
}

// The files are shared out: with four workers more than one thread tells the sink.
TEST(ParallelUnzip, WorkersShareTheFiles) {
  class ThreadSink final : public IUnzipProgressSink {
   public:
    uint32_t OnExtractProgress(int, int, const std::wstring&, uint32_t) override {
      threads.insert(GetCurrentThreadId());
      return 0;
    }
    std::set<DWORD> threads;
  };
  const std::string archive = ReleasePackage(200);
  ScratchDirectory scratch;
  ThreadSink sink;
  ASSERT_EQ(UnzipInParallel(Source::Handle, archive, scratch, scratch.path() + L"dest\\", &sink, 4),
            0u);
  EXPECT_GT(sink.threads.size(), 1u);
  EXPECT_LE(sink.threads.size(), 4u);
}

TEST(ParallelUnzip, WorkerCountIsTheCpusUpToFour) {
  DWORD_PTR process = 0, system = 0;
  ASSERT_TRUE(GetProcessAffinityMask(GetCurrentProcess(), &process, &system));
  unsigned cpus = 0;
  for (; process != 0; process &= process - 1) ++cpus;
  EXPECT_EQ(ExtractionWorkerCount(), std::min(4u, cpus));
}

}  // namespace
