// Files for the cache, manager and download tests: a scratch directory of its own per test and
// whole-file reads and writes with the narrow paths the cache takes (over tests/support's file
// helpers), and index files written by hand from the documented format.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "base/TextEncoding.h"
#include "tests/support/TestFiles.h"

namespace netres_test {

using Bytes = std::vector<uint8_t>;

inline int64_t NowSeconds() { return _time64(nullptr); }

// A new empty directory under the temp directory, deleted with everything in it at the end.
class TempDir {
 public:
  // The directory in the ANSI code page, as the cache takes it.
  const std::string& path() const { return path_; }
  const std::wstring& wpath() const { return folder_.path(); }

 private:
  testfiles::TempFolder folder_;
  std::string path_ = WideToAnsiString(folder_.path());
};

// The file's bytes; empty when it cannot be read.
inline Bytes ReadBytes(const std::string& path) {
  std::string bytes;
  if (!testfiles::ReadWholeFile(AnsiToWideString(path), bytes)) return Bytes();
  return Bytes(bytes.begin(), bytes.end());
}

inline bool WriteBytes(const std::string& path, const Bytes& bytes) {
  return testfiles::WriteWholeFile(AnsiToWideString(path), std::string(bytes.begin(), bytes.end()));
}

inline bool FileExists(const std::string& path) {
  return testfiles::PathExists(AnsiToWideString(path));
}

// One record of "\cache.db", as the format gives it.
struct IndexRecord {
  uint32_t hash;
  std::string path;
  uint32_t size;
  int64_t lifetime;
  int64_t savedAt;
};

inline void PutLE(Bytes& out, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// The whole index: the count, then every record.
inline Bytes IndexBytes(uint32_t count, const std::vector<IndexRecord>& records) {
  Bytes out;
  PutLE(out, count, 4);
  for (const IndexRecord& r : records) {
    PutLE(out, r.hash, 4);
    PutLE(out, r.path.size(), 4);
    out.insert(out.end(), r.path.begin(), r.path.end());
    PutLE(out, r.size, 4);
    PutLE(out, static_cast<uint64_t>(r.lifetime), 8);
    PutLE(out, static_cast<uint64_t>(r.savedAt), 8);
  }
  return out;
}

}  // namespace netres_test
