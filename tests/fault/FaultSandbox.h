// The place one fault case runs in, and what the case sees of it from outside: a folder of its
// own holding a copy of the real updater, an install directory with an older version in it, a
// working directory and the packages the server sends; snapshots of that folder before and
// after the run.
#pragma once

#include <windows.h>

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/UniqueHandle.h"
#include "tests/support/TestFiles.h"

namespace fault {

// Relative path (backslashes) -> bytes: the files of a directory tree.
using Files = std::map<std::wstring, std::string>;

// The folder of one case. Everything the updater may touch lies inside it, so a snapshot of it
// shows every file the run wrote.
class Sandbox {
 public:
  Sandbox();
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

  const std::wstring& root() const { return dir_.path(); }
  std::wstring Path(const std::wstring& relative) const { return root() + L"\\" + relative; }
  // The updater's own folder, its copy of the program, its "tmp" folder and the package there.
  std::wstring UpdaterDir() const { return Path(L"updater"); }
  std::wstring UpdaterExe() const { return Path(L"updater\\KivaroUpdater.exe"); }
  std::wstring TmpDir() const { return Path(L"updater\\tmp"); }
  std::wstring PackageFile() const { return Path(L"updater\\tmp\\install.zip"); }
  // The process's current directory, where relative paths would land.
  std::wstring WorkDir() const { return Path(L"cwd"); }
  // Files the test server sends.
  std::wstring ServedDir() const { return Path(L"served"); }

  // Copies KivaroUpdater.exe from the build into UpdaterDir() and, unless `productKey` is
  // empty, gives the copy that product key (string resource 101) instead of its own, so that
  // its single-instance block and the client blocks it ends are the case's alone.
  bool InstallUpdater(const std::wstring& productKey);
  // Gives the copy the package key `blob` (resource "RES_KEY" 101), as the build does for a key
  // named by UPDATER_PACKAGE_PUBLIC_KEY.
  bool SetPackageKey(const std::string& blob);

 private:
  testfiles::TempFolder dir_;
};

// A product key no other case uses: its blocks are the case's alone.
std::wstring UniqueProductKey();

// Writes `bytes` to `path`, creating the missing parent directories. False on any failure.
bool WriteFileBytes(const std::wstring& path, const std::string& bytes);
bool WriteFiles(const std::wstring& root, const Files& files);
// Every file below `root`, by relative path.
Files ReadFiles(const std::wstring& root);

// What a snapshot records of one entry of a tree.
struct EntryState {
  bool directory = false;
  DWORD attributes = 0;
  uint64_t size = 0;
  uint64_t writeTime = 0;  // files only: a directory's time changes with its contents
  std::string bytes;       // files only
  bool operator==(const EntryState& other) const;
};
using Tree = std::map<std::wstring, EntryState>;

// Everything below `root`, by relative path; empty when `root` does not exist.
Tree Snapshot(const std::wstring& root);
// "added x", "removed x", "changed x" for every entry that differs, except those below one of
// `allowed` (relative paths; the entry itself and everything inside it, case-insensitively) and
// the entries named in `allowedAlone` (only that entry).
std::vector<std::wstring> TreeChanges(const Tree& before, const Tree& after,
                                      const std::vector<std::wstring>& allowed,
                                      const std::vector<std::wstring>& allowedAlone = {});
// The part of `tree` below `relative`, with paths relative to it.
Tree SubTree(const Tree& tree, const std::wstring& relative);

// Names that a run must not leave in any place outside the sandbox where a name that climbed
// out of the install directory would land: every folder above the sandbox up to its drive's
// root, and the root of every drive.
class OutsideWatch {
 public:
  OutsideWatch(const std::wstring& sandboxRoot, const std::set<std::wstring>& leafNames);
  // The paths of those names that have appeared since construction.
  std::vector<std::wstring> Appeared() const;
  // Deletes them again, so that one case's escape does not spoil the next.
  void RemoveAppeared() const;

 private:
  std::vector<std::wstring> Candidates() const;
  std::vector<std::wstring> places_;
  std::set<std::wstring> names_;
  std::set<std::wstring> existedBefore_;
};

// Lower-case hexadecimal SHA-256 of `bytes`.
std::string Sha256Hex(const std::string& bytes);

}  // namespace fault
