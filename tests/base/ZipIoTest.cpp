// The two read-only I/O layers under minizip, driven the way minizip drives them: seeks from
// each origin, reads that cross cache blocks, reads past the end, and the error query after a
// short read.
#include <gtest/gtest.h>

#include <string>

#include "base/ZipFileIo.h"
#include "base/ZipMemoryIo.h"
#include "tests/support/TestFiles.h"
#include "tests/support/ZipBuilder.h"

using testfiles::TempFolder;

namespace {

class Stream {
 public:
  Stream(const zlib_filefunc64_def& io, const void* source) : io_(io) {
    stream_ =
        io_.zopen64_file(io_.opaque, source, ZLIB_FILEFUNC_MODE_READ | ZLIB_FILEFUNC_MODE_EXISTING);
  }
  ~Stream() {
    if (stream_) io_.zclose_file(io_.opaque, stream_);
  }
  bool open() const { return stream_ != nullptr; }
  long Seek(ZPOS64_T offset, int origin) {
    return io_.zseek64_file(io_.opaque, stream_, offset, origin);
  }
  ZPOS64_T Tell() { return io_.ztell64_file(io_.opaque, stream_); }
  std::string Read(uLong size) {
    std::string out(size, '\0');
    out.resize(io_.zread_file(io_.opaque, stream_, &out[0], size));
    return out;
  }
  int Error() { return io_.zerror_file(io_.opaque, stream_); }
  uLong Write() { return io_.zwrite_file(io_.opaque, stream_, "x", 1); }

 private:
  zlib_filefunc64_def io_;
  voidpf stream_ = nullptr;
};

// The same checks on both layers over the same bytes, larger than the whole file cache so that
// blocks are read again after being dropped.
void CheckLayer(const zlib_filefunc64_def& io, const void* source, const std::string& bytes) {
  Stream s(io, source);
  ASSERT_TRUE(s.open());
  const ZPOS64_T size = bytes.size();
  EXPECT_EQ(s.Seek(0, ZLIB_FILEFUNC_SEEK_END), 0);
  EXPECT_EQ(s.Tell(), size);
  EXPECT_EQ(s.Read(1), "");
  EXPECT_NE(s.Error(), 0) << "a read at the end is short";

  // Back and forth between the end and the start, as minizip goes between the central
  // directory and the local headers, one byte at a time.
  for (ZPOS64_T at : {size - 100, ZPOS64_T{5}, size - 99, ZPOS64_T{6}, ZPOS64_T{65535}}) {
    EXPECT_EQ(s.Seek(at, ZLIB_FILEFUNC_SEEK_SET), 0);
    EXPECT_EQ(s.Read(1), bytes.substr(at, 1));
    EXPECT_EQ(s.Error(), 0);
    EXPECT_EQ(s.Tell(), at + 1);
  }
  // 65535 + 1: the next read crosses into the second block.
  EXPECT_EQ(s.Read(16384), bytes.substr(65536, 16384));
  EXPECT_EQ(s.Seek(10, ZLIB_FILEFUNC_SEEK_CUR), 0);
  EXPECT_EQ(s.Tell(), ZPOS64_T{65536 + 16384 + 10});
  // Back by a negative long, as minizip steps back over an extra field it has handed out.
  const long back = -36;
  EXPECT_EQ(s.Seek(static_cast<ZPOS64_T>(back), ZLIB_FILEFUNC_SEEK_CUR), 0);
  EXPECT_EQ(s.Tell(), ZPOS64_T{65536 + 16384 + 10 - 36});
  EXPECT_EQ(s.Read(4), bytes.substr(65536 + 16384 + 10 - 36, 4));
  const long beforeTheStart = -static_cast<long>(65536 + 16384 + 100);
  EXPECT_NE(s.Seek(static_cast<ZPOS64_T>(beforeTheStart), ZLIB_FILEFUNC_SEEK_CUR), 0);
  EXPECT_EQ(s.Tell(), ZPOS64_T{65536 + 16384 + 10 - 32}) << "a refused seek leaves the position";

  // One pass over everything in minizip's piece size, through every block and out again.
  EXPECT_EQ(s.Seek(0, ZLIB_FILEFUNC_SEEK_SET), 0);
  std::string all;
  for (std::string piece; !(piece = s.Read(16384)).empty();) all += piece;
  EXPECT_EQ(all, bytes);
  EXPECT_NE(s.Error(), 0);

  // A read that runs over the end gives what there is.
  EXPECT_EQ(s.Seek(size - 10, ZLIB_FILEFUNC_SEEK_SET), 0);
  EXPECT_EQ(s.Read(100), bytes.substr(size - 10));
  EXPECT_NE(s.Error(), 0);
  EXPECT_EQ(s.Seek(size - 10, ZLIB_FILEFUNC_SEEK_SET), 0);
  EXPECT_EQ(s.Read(10), bytes.substr(size - 10));
  EXPECT_EQ(s.Error(), 0) << "a whole read clears the error";

  EXPECT_NE(s.Seek(size + 1, ZLIB_FILEFUNC_SEEK_SET), 0) << "past the end";
  EXPECT_NE(s.Seek(1, ZLIB_FILEFUNC_SEEK_END), 0);
  EXPECT_NE(s.Seek(0, 7), 0) << "no such origin";
  EXPECT_EQ(s.Tell(), size) << "a refused seek leaves the position";
  EXPECT_EQ(s.Write(), 0u) << "read-only";
}

TEST(ZipIo, FileAndMemoryLayersReadAlike) {
  const std::string bytes = zipfixture::RandomData(kZipFileBlocks * kZipFileBlockSize * 2 + 1234);
  TempFolder scratch;
  const std::wstring path = scratch.slashed() + L"data.bin";
  ASSERT_TRUE(testfiles::WriteWholeFile(path, bytes));

  zlib_filefunc64_def fileIo;
  FillBufferedFileFunc(&fileIo);
  {
    SCOPED_TRACE("file");
    CheckLayer(fileIo, path.c_str(), bytes);
  }
  zlib_filefunc64_def memoryIo;
  FillMemoryFileFunc(&memoryIo);
  const ZipMemorySource source{bytes.data(), bytes.size()};
  {
    SCOPED_TRACE("memory");
    CheckLayer(memoryIo, &source, bytes);
  }
}

TEST(ZipIo, OpenRefusals) {
  TempFolder scratch;
  zlib_filefunc64_def fileIo;
  FillBufferedFileFunc(&fileIo);
  const std::wstring missing = scratch.slashed() + L"missing.zip";
  EXPECT_FALSE(Stream(fileIo, missing.c_str()).open());
  EXPECT_FALSE(Stream(fileIo, nullptr).open());

  zlib_filefunc64_def memoryIo;
  FillMemoryFileFunc(&memoryIo);
  const ZipMemorySource nothing{nullptr, 0};
  const ZipMemorySource broken{nullptr, 10};
  EXPECT_TRUE(Stream(memoryIo, &nothing).open()) << "an empty block opens; minizip refuses it";
  EXPECT_FALSE(Stream(memoryIo, &broken).open());
  EXPECT_FALSE(Stream(memoryIo, nullptr).open());
}

}  // namespace
