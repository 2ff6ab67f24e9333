// The size and CRC-32 of every regular file in an install directory, read on a thread of its
// own while the package downloads: once the package is whole, an entry whose size and CRC meet
// its installed file's needs only the byte-for-byte confirmation, and a differing one is known
// at once. The reading stops when the package has come: a directory that holds far more than the
// package names must not keep the player waiting, and a file it did not reach is judged on its
// own.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <unordered_map>

struct InstalledFileRecord {
  uint64_t size = 0;
  uint32_t crc = 0;
  DWORD attributes = 0;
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

  // Starts reading on a thread of its own.
  void Start();
  // Stops the reading where it has got to and waits for its thread. Find and the figures are
  // read only after it.
  void Finish();
  // Reads every file on the calling thread, for a table wanted whole.
  void Read();

  // The installed file at `relative` (a path below the install directory, either separator,
  // any case); null for one that is missing, is no regular file or could not be read.
  const InstalledFileRecord* Find(const std::wstring& relative) const;
  const std::wstring& installDir() const { return dir_; }
  uint64_t files() const { return table_.size(); }
  uint64_t bytesRead() const { return bytesRead_; }
  uint64_t readMs() const { return readMs_; }
  // Whether every file was read before Finish.
  bool complete() const { return complete_; }

 private:
  void ReadFolder(const std::wstring& relative);
  void ReadFile(const std::wstring& relative, DWORD attributes);

  const std::wstring dir_;  // with its closing separator
  const std::wstring reservedName_;
  std::unordered_map<std::wstring, InstalledFileRecord> table_;
  std::atomic<bool> stop_{false};
  std::thread reader_;
  std::unique_ptr<unsigned char[]> buffer_;
  bool complete_ = false;
  uint64_t bytesRead_ = 0;
  uint64_t readMs_ = 0;
};

// The key a path below the install directory has in the table: backslashes, upper case as
// Windows compares names.
std::wstring InstalledFileKey(const std::wstring& relative);
