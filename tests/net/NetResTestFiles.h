// Files for the cache, manager and download tests: a scratch directory of its own per test,
// whole-file reads and writes, and index files written by hand from the documented format.
#pragma once

#include <windows.h>

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

namespace netres_test {

using Bytes = std::vector<uint8_t>;

inline int64_t NowSeconds() { return _time64(nullptr); }

inline void DeleteTree(const std::string& path) {
  WIN32_FIND_DATAA found;
  HANDLE find = FindFirstFileA((path + "\\*").c_str(), &found);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      const std::string name = found.cFileName;
      if (name == "." || name == "..") continue;
      const std::string child = path + "\\" + name;
      if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        DeleteTree(child);
      } else {
        SetFileAttributesA(child.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileA(child.c_str());
      }
    } while (FindNextFileA(find, &found));
    FindClose(find);
  }
  RemoveDirectoryA(path.c_str());
}

// A new empty directory under the temp directory, deleted with everything in it at the end.
class TempDir {
 public:
  TempDir() {
    char temp[MAX_PATH];
    GetTempPathA(MAX_PATH, temp);
    static LONG serial = 0;
    for (;;) {
      m_path = std::string(temp) + "netres-" + std::to_string(GetCurrentProcessId()) + "-" +
               std::to_string(InterlockedIncrement(&serial));
      if (CreateDirectoryA(m_path.c_str(), nullptr)) break;
    }
  }
  ~TempDir() { DeleteTree(m_path); }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return m_path; }
  std::wstring wpath() const { return std::wstring(m_path.begin(), m_path.end()); }

 private:
  std::string m_path;
};

inline Bytes ReadBytes(const std::string& path) {
  Bytes bytes;
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return bytes;
  uint8_t buffer[65536];
  DWORD got = 0;
  while (ReadFile(file, buffer, sizeof(buffer), &got, nullptr) && got > 0) {
    bytes.insert(bytes.end(), buffer, buffer + got);
  }
  CloseHandle(file);
  return bytes;
}

inline bool WriteBytes(const std::string& path, const Bytes& bytes) {
  HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const bool ok = bytes.empty() || (WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()),
                                              &written, nullptr) &&
                                    written == bytes.size());
  CloseHandle(file);
  return ok;
}

inline bool FileExists(const std::string& path) {
  return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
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
