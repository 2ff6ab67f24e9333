/*
 * Gives tests their file handling: temporary folders that clean up after themselves, whole-file
 * reads and writes, and sorted listings of a tree. A TempFolder makes its directories when
 * constructed and hands its root to RemoveTree when it goes, so files in it must be closed by
 * then. Paths use backslashes throughout, and the tree functions bring a folder to one form with a
 * closing backslash before adding names to it. Failures come back as false or as a substitute
 * value, not as exceptions of their own.
 */
#include "tests/support/TestFiles.h"

#include <windows.h>

#include <algorithm>
#include <atomic>

#include "base/ProgramPath.h"
#include "base/TextEncoding.h"
#include "base/UniqueHandle.h"
#include "tests/support/HostLink.h"

namespace testfiles {
namespace {

std::wstring Slashed(const std::wstring& path) {
  return !path.empty() && path.back() == L'\\' ? path : path + L'\\';
}

// `relative` is empty or ends in a backslash, so it can be put straight between root and name. A
// folder b holding c.txt adds "b\" and then "b\c.txt"; the closing backslash is what tells folders
// from files in the result.
void ListInto(const std::wstring& root, const std::wstring& relative,
              std::vector<std::wstring>& out) {
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW((root + relative + L"*").c_str(), &found);
  // A folder that cannot be searched adds nothing, so to the caller it looks the same as an empty
  // one.
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    const std::wstring name = found.cFileName;
    if (name == L"." || name == L"..") continue;
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      out.push_back(relative + name + L"\\");
      ListInto(root, relative + name + L"\\", out);
    } else {
      out.push_back(relative + name);
    }
  } while (FindNextFileW(search, &found));
  FindClose(search);
}

}  // namespace

std::wstring BinDirectory() {
  const std::wstring self = OwnProgramPath();
  // Cuts at the last backslash: C:\build\tests.exe gives C:\build, without a closing backslash.
  return self.substr(0, self.find_last_of(L'\\'));
}

std::wstring BinFile(const std::wstring& name) { return BinDirectory() + L"\\" + name; }

std::wstring UniqueName(const wchar_t* stem) {
  // The process id keeps test programs running side by side apart, and the counter keeps names
  // within one program apart. It is atomic so that threads cannot draw the same number.
  static std::atomic<unsigned> counter{0};
  return std::wstring(stem) + L"-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
         std::to_wstring(++counter);
}

TempFolder::TempFolder(const std::wstring& leaf) {
  wchar_t temp[MAX_PATH + 1];
  const DWORD size = GetTempPathW(MAX_PATH + 1, temp);
  // GetTempPathW returns a path that already ends in a backslash, and its length does not count
  // the closing null.
  root_ = std::wstring(temp, size) + UniqueName(L"kivaro-test");
  path_ = leaf.empty() ? root_ : root_ + L"\\" + leaf;
  CreateDirectoryW(root_.c_str(), nullptr);
  // Makes the leaf inside the root. With an empty leaf both paths are the same, and this call
  // fails harmlessly because the folder exists. Only one level is made, so a leaf of several
  // levels would not work.
  CreateDirectoryW(path_.c_str(), nullptr);
}

// Removes the root and not just path_, as the leaf's parent would otherwise stay behind.
TempFolder::~TempFolder() { RemoveTree(root_); }

// Empties the folder depth first, because RemoveDirectoryW takes only empty ones. It reports
// nothing: what could not be removed simply stays.
void RemoveTree(const std::wstring& path) {
  const std::wstring root = Slashed(path);
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW((root + L"*").c_str(), &found);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring name = found.cFileName;
      if (name == L"." || name == L"..") continue;
      const std::wstring child = root + name;
      // A link goes itself; what it leads to is none of this tree's.
      if (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        RemoveHostLink(child);
        continue;
      }
      // A read-only file cannot be deleted, so its attributes are reset first. Links are dealt
      // with before this and never get here.
      SetFileAttributesW(child.c_str(), FILE_ATTRIBUTE_NORMAL);
      if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        RemoveTree(child);
      } else {
        DeleteFileW(child.c_str());
      }
    } while (FindNextFileW(search, &found));
    // The search holds the folder open, so it is closed before the folder is removed.
    FindClose(search);
  }
  // Only a folder that still has entries goes on to the host's own removal. Other errors, such as
  // a folder that was never there, end here.
  if (!RemoveDirectoryW(root.c_str()) && GetLastError() == ERROR_DIR_NOT_EMPTY) {
    RemoveHostTree(root);
  }
}

bool CreateDirectoryChain(const std::wstring& path) {
  if (path.empty()) return false;
  const DWORD attributes = GetFileAttributesW(path.c_str());
  // An existing folder counts as success; a file of that name is a failure.
  if (attributes != INVALID_FILE_ATTRIBUTES) return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  const size_t slash = path.find_last_of(L'\\');
  // Makes the parents first. For C:\a\b the last backslash is at 4, so C:\a is made; there it is
  // at 2, right after the drive, and the recursion stops. A parent that fails needs no check,
  // since the last CreateDirectoryW then fails too.
  if (slash != std::wstring::npos && slash > 2) CreateDirectoryChain(path.substr(0, slash));
  return CreateDirectoryW(path.c_str(), nullptr) != FALSE;
}

bool PathExists(const std::wstring& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool ReadWholeFile(const std::wstring& path, std::string& bytes) {
  // Shares reading, writing and deleting, so a log or trace can be read while another process
  // still has it open for writing.
  UniqueFile file(CreateFileW(path.c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, 0, nullptr));
  LARGE_INTEGER size;
  if (!file || !GetFileSizeEx(file.get(), &size)) return false;
  bytes.assign(static_cast<size_t>(size.QuadPart), '\0');
  DWORD read = 0;
  // An empty file is a success without a read. Otherwise the count must match the size, so a file
  // that shrank meanwhile, or one of 4 GB or more, gives false.
  return bytes.empty() ||
         (ReadFile(file.get(), &bytes[0], static_cast<DWORD>(bytes.size()), &read, nullptr) &&
          read == bytes.size());
}

std::string WholeFile(const std::wstring& path) {
  std::string bytes;
  // The marker keeps an unreadable file apart from an empty one in a comparison.
  return ReadWholeFile(path, bytes) ? bytes : std::string("<missing>");
}

bool WriteWholeFile(const std::wstring& path, const std::string& bytes) {
  // Replaces an existing file and shares nothing, so it fails while another process has the file
  // open.
  UniqueFile file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
  DWORD written = 0;
  return file &&
         (bytes.empty() || (WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()),
                                      &written, nullptr) &&
                            written == bytes.size()));
}

std::vector<std::wstring> ListTree(const std::wstring& root) {
  std::vector<std::wstring> out;
  ListInto(Slashed(root), L"", out);
  // The order FindNextFileW delivers depends on the file system; sorting makes lists comparable
  // with a fixed expectation.
  std::sort(out.begin(), out.end());
  return out;
}

std::string Utf8(const std::wstring& text) {
  std::string out;
  return WideToUtf8(text, out) ? out : std::string("?");
}

std::wstring FromUtf8(const std::string& text) {
  std::wstring out;
  return Utf8ToWide(text, out) ? out : std::wstring();
}

}  // namespace testfiles
