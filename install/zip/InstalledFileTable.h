// The size, CRC-32 and SHA-256 of every regular file in an install directory, read on a thread
// of its own while the package downloads, with what identified each file as it was read. Once
// the package is whole, an entry whose size and CRC meet its installed file's needs only the
// byte-for-byte confirmation, a differing one is known at once, and a file that the package's
// manifest lists is judged by its digest alone: a fresh look at the file shows it is still the
// one read, unwritten since, or it is hashed again. The reading stops when the package has come:
// a directory that holds far more than the package names must not keep the player waiting, and a
// file it did not reach is judged on its own.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <unordered_map>

class CHeldFile;
class CSha256;

// What tells one state of a file from another: a file of this id whose write and change times
// are these has not been written, renamed or linked since. The volume is the install
// directory's: the table never crosses a link to another.
struct FileStamp {
  uint64_t id = 0;
  int64_t lastWrite = 0;
  int64_t changed = 0;
  bool operator==(const FileStamp& o) const {
    return id == o.id && lastWrite == o.lastWrite && changed == o.changed;
  }
};

struct InstalledFileRecord {
  uint64_t size = 0;
  uint32_t crc = 0;
  DWORD attributes = 0;
  std::string sha256;  // 64 lower-case hexadecimal digits
  FileStamp stamp;
  // False for a file last written so shortly before it was read that a write after the reading
  // could have left its times as they were: it is hashed again when judged.
  bool stampHolds = false;
};

enum class InstalledState {
  kMissing,  // nothing of that name
  kOther,    // a folder, a link, or a file that cannot be opened, read or hashed
  kFile,     // a regular file
};

class CInstalledFileTable {
 public:
  // `installDir`: a full path, with or without a closing separator. The reserved folder of the
  // update (`reservedName` at the top) is no part of the installed version and is passed over.
  CInstalledFileTable(const std::wstring& installDir, const std::wstring& reservedName);
  // Stops a reading still under way and waits for its thread.
  ~CInstalledFileTable();
  CInstalledFileTable(const CInstalledFileTable&) = delete;
  CInstalledFileTable& operator=(const CInstalledFileTable&) = delete;

  // Starts reading on a thread of its own, below normal priority: the download comes first.
  void Start();
  // Stops the reading where it has got to and waits for its thread. Find, Look and the figures
  // are used only after it.
  void Finish();
  // Reads every file on the calling thread, for a table wanted whole.
  void Read();

  // The installed file at `relative` (a path below the install directory, either separator,
  // any case) as it was read; null for one that is missing, is no regular file or could not be
  // read.
  const InstalledFileRecord* Find(const std::wstring& relative) const;
  // Opens the installed file at `relative` itself, never through a link, for reading with
  // `share`. 0 or the Win32 error (ERROR_PATH_NOT_FOUND when the install directory cannot be
  // held); `out` may be a folder or a link then (its kind says).
  [[nodiscard]] DWORD Open(const std::wstring& relative, DWORD share, CHeldFile& out) const;
  // The installed file at `relative` as it is now, opened afresh (never through a link) and
  // shared with readers alone: a file someone holds open for writing is no unchanged file. For
  // kFile `out` holds its size and attributes and, when its size is `size`, its CRC-32 and
  // SHA-256: the record's when the file is still the one read, else hashed now through the same
  // handle in pieces of `buffer` (`bufferSize` bytes), which sets `hashed`. Safe on several
  // threads at once.
  InstalledState Look(const std::wstring& relative, uint64_t size, char* buffer, DWORD bufferSize,
                      InstalledFileRecord& out, bool& hashed) const;
  const std::wstring& installDir() const { return dir_; }
  uint64_t files() const { return table_.size(); }
  uint64_t bytesRead() const { return bytesRead_; }
  uint64_t readMs() const { return readMs_; }
  // Whether every file was read before Finish.
  bool complete() const { return complete_; }

 private:
  void ReadFolder(const std::wstring& relative, CSha256& sha);
  void ReadFile(const std::wstring& relative, CSha256& sha);
  // Holds the install directory for a moment to learn its final path (empty when it cannot).
  void LearnRoot();
  // The final path `relative` has below the install directory.
  std::wstring Below(const std::wstring& relative) const;

  const std::wstring dir_;  // with its closing separator
  const std::wstring reservedName_;
  std::wstring root_;  // the install directory's final path, without a closing separator
  std::unordered_map<std::wstring, InstalledFileRecord> table_;
  std::atomic<bool> stop_{false};
  std::thread reader_;
  std::unique_ptr<char[]> buffer_;
  bool complete_ = false;
  uint64_t bytesRead_ = 0;
  uint64_t readMs_ = 0;
};

// The key a path below the install directory has in the table: backslashes, upper case as
// Windows compares names.
std::wstring InstalledFileKey(const std::wstring& relative);
