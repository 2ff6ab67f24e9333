// bench_extract_floor ZIP DEST: what extracting this package costs at the least under this
// platform, in two measured parts:
//   write    every directory created once, every file created, written in 16384-byte pieces
//            to its full size, given its time and closed: the per-file system calls any
//            extractor makes, with no archive reading and no inflating;
//   inflate  zlib inflating every entry's data (and its CRC-32) from memory into a 16384-byte
//            buffer, with no file writing.
// The archive is read into memory and listed before either part, outside the timing.
#include <windows.h>

#include <zlib.h>

#include <cstdio>
#include <string>
#include <unordered_set>
#include <vector>

#include "base/UniqueHandle.h"
#include "bench/BenchReport.h"
#include "base/ZipMemoryIo.h"
#include "unzip.h"

namespace {

constexpr unsigned kPiece = 16384;

// What both timed parts need of one entry, gathered beforehand so that neither has to parse the
// archive. dataOffset indexes the in-memory archive at the first byte of the entry's data, past
// its local header.
struct Entry {
  std::wstring name;
  bool directory;
  uint64_t dataOffset;
  uint32_t compressedSize;
  uint32_t size;
  uint32_t method;
  FILETIME time;
};

// Reads the whole file with a single ReadFile; a short read counts as failure.
bool ReadArchive(const wchar_t* path, std::string& bytes) {
  UniqueFile file(
      CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
  LARGE_INTEGER size;
  if (!file || !GetFileSizeEx(file.get(), &size)) return false;
  bytes.resize(static_cast<size_t>(size.QuadPart));
  DWORD got = 0;
  return ReadFile(file.get(), &bytes[0], static_cast<DWORD>(bytes.size()), &got, nullptr) &&
         got == bytes.size();
}

bool ListEntries(const std::string& bytes, std::vector<Entry>& entries) {
  zlib_filefunc64_def io;
  FillMemoryFileFunc(&io);
  // minizip hands this address to the io functions in place of a file name, so source and the
  // bytes it points to must stay put until unzClose.
  const ZipMemorySource source{bytes.data(), bytes.size()};
  unzFile zip = unzOpen2_64(&source, &io);
  if (zip == nullptr) return false;
  for (int err = unzGoToFirstFile(zip); err == UNZ_OK; err = unzGoToNextFile(zip)) {
    unz_file_info64 info;
    char name[1024];
    unzGetCurrentFileInfo64(zip, &info, name, sizeof name, nullptr, 0, nullptr, 0);
    // The data position is known only while the entry is open: opening reads the local header,
    // whose length varies from entry to entry.
    unzOpenCurrentFile(zip);
    Entry e;
    e.name.assign(name, name + info.size_filename);
    // A ZIP directory entry is recognised by the separator that ends its name.
    e.directory = !e.name.empty() && (e.name.back() == L'/' || e.name.back() == L'\\');
    e.dataOffset = unzGetCurrentFileZStreamPos64(zip);
    e.compressedSize = static_cast<uint32_t>(info.compressed_size);
    e.size = static_cast<uint32_t>(info.uncompressed_size);
    e.method = info.compression_method;
    FILETIME local;
    // dosDate packs the date in the high word and the time in the low word, in local time, hence
    // the conversion to UTC below.
    DosDateTimeToFileTime(HIWORD(info.dosDate), LOWORD(info.dosDate), &local);
    LocalFileTimeToFileTime(&local, &e.time);
    unzCloseCurrentFile(zip);
    entries.push_back(e);
  }
  unzClose(zip);
  return true;
}

// Creates each directory of `path` (up to `end`) below `root` once.
void MakeParents(const std::wstring& path, size_t root, size_t end,
                 std::unordered_set<std::wstring>& made) {
  // For "D\a\b.txt", root is 2 and end is 3, so only "D\a" is made. A file directly in the
  // destination has its last separator before root, and the loop does not run.
  for (size_t i = root; i <= end && i < path.size(); ++i) {
    if (path[i] != L'/' && path[i] != L'\\' && i != end) continue;
    std::wstring directory = path.substr(0, i);
    // Prefixes come shortest first, so a parent exists before its child. insert() is true only for
    // a new prefix, which keeps repeats from costing a system call. The result is ignored because
    // the directory may already exist.
    if (i > root && made.insert(directory).second) CreateDirectoryW(directory.c_str(), nullptr);
  }
}

bool WriteAll(const std::wstring& dest, const std::vector<Entry>& entries) {
  static char zeros[kPiece];
  std::unordered_set<std::wstring> made;
  CreateDirectoryW(dest.c_str(), nullptr);
  for (const Entry& e : entries) {
    const std::wstring path = dest + L"\\" + e.name;
    const size_t root = dest.size() + 1;
    if (e.directory) {
      MakeParents(path, root, path.size() - 1, made);
      continue;
    }
    MakeParents(path, root, path.find_last_of(L"/\\"), made);
    UniqueFile file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_ARCHIVE, nullptr));
    if (!file) return false;
    // A size of 40000 goes out as 16384, 16384 and 7232 bytes; an empty file is created without a
    // write.
    for (uint32_t left = e.size; left > 0;) {
      const DWORD piece = left < kPiece ? left : kPiece;
      DWORD written = 0;
      if (!WriteFile(file.get(), zeros, piece, &written, nullptr)) return false;
      left -= piece;
    }
    // Set after the last write, which would otherwise move the modification time again.
    SetFileTime(file.get(), &e.time, &e.time, &e.time);
  }
  return true;
}

bool InflateAll(const std::string& bytes, const std::vector<Entry>& entries) {
  static unsigned char out[kPiece];
  for (const Entry& e : entries) {
    if (e.directory) continue;
    const auto* in = reinterpret_cast<const Bytef*>(bytes.data() + e.dataOffset);
    uLong crc = crc32(0, nullptr, 0);
    // Method 0 is stored data: there is nothing to inflate, so it is copied piece by piece and
    // checksummed.
    if (e.method == 0) {
      for (uint32_t at = 0; at < e.size; at += kPiece) {
        const uInt piece = e.size - at < kPiece ? e.size - at : kPiece;
        memcpy(out, in + at, piece);
        crc = crc32(crc, out, piece);
      }
      continue;
    }
    z_stream z = {};
    // Negative window bits select raw deflate, since ZIP entries carry no zlib header or trailer.
    if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return false;
    z.next_in = const_cast<Bytef*>(in);
    z.avail_in = e.compressedSize;
    int status = Z_OK;
    // Each round overwrites the same buffer. Input that ends too early gives Z_BUF_ERROR once no
    // progress is possible, so the loop still ends.
    while (status == Z_OK) {
      z.next_out = out;
      z.avail_out = kPiece;
      status = inflate(&z, Z_SYNC_FLUSH);
      crc = crc32(crc, out, kPiece - z.avail_out);
    }
    // Comes before the status check so that the inflate state is freed on failure too.
    inflateEnd(&z);
    if (status != Z_STREAM_END) return false;
  }
  return true;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: bench_extract_floor ZIP DEST\n");
    return 2;
  }
  std::string bytes;
  std::vector<Entry> entries;
  if (!ReadArchive(argv[1], bytes) || !ListEntries(bytes, entries)) {
    std::fprintf(stderr, "cannot read the archive\n");
    return 1;
  }
  // Started only now, so reading and listing stay out of both figures.
  BenchClock clock;
  const bool written = WriteAll(argv[2], entries);
  const double writeSeconds = clock.Seconds();
  clock.Restart();
  // Runs even when writing failed, so the line below has both timings.
  const bool inflated = InflateAll(bytes, entries);
  const double inflateSeconds = clock.Seconds();
  std::printf("result=%d seconds=%.3f write_seconds=%.3f inflate_seconds=%.3f entries=%zu",
              written && inflated ? 0 : 1, writeSeconds + inflateSeconds, writeSeconds,
              inflateSeconds, entries.size());
  EndBenchLine(true);
  return written && inflated ? 0 : 1;
}
