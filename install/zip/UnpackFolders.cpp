/*
 * Hands out held directory handles for relative folder paths and reduces entry names to the form
 * Windows gives them. Folder starts at the root handle and goes down one component at a time,
 * making what made_ lacks under the handle of its parent. One lock covers the whole walk, so two
 * workers that need the same folder get the same handle.
 */
#include "install/zip/UnpackFolders.h"

#include <utility>

#include "base/HeldCreate.h"

// Ignores case, so "Data" and "data" find one entry. Otherwise the second spelling would be made
// again and refused as existing.
bool CUnpackFolders::NameLess::operator()(const std::wstring& a, const std::wstring& b) const {
  return ::CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(),
                                static_cast<int>(b.size()), TRUE) == CSTR_LESS_THAN;
}

CUnpackFolders::CUnpackFolders(UniqueFile root, const std::wstring& path)
    : root_(std::move(root)), path_(path) {}

DWORD CUnpackFolders::Folder(const std::wstring& relative, HANDLE& out, std::wstring& refused) {
  std::lock_guard<std::mutex> hold(lock_);
  HANDLE parent = root_.get();
  for (size_t start = 0; start < relative.size();) {
    size_t end = relative.find(L'\\', start);
    if (end == std::wstring::npos) end = relative.size();
    // For "a\b" the prefixes are "a" and "a\b", while the name passed on is only "a", then "b".
    const std::wstring prefix = relative.substr(0, end);
    auto found = made_.find(prefix);
    if (found == made_.end()) {
      const std::wstring name = relative.substr(start, end - start);
      UniqueFile folder;
      DWORD error = CreateNewFolderIn(parent, name, folder);
      if (error == ERROR_ALREADY_EXISTS) {
        // Told apart for the player: a link planted here, or anything else in the way.
        UniqueFile standing;
        if (OpenPlainNameIn(parent, name, FILE_READ_ATTRIBUTES,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            standing) == kErrorLinkInPath) {
          error = kErrorLinkInPath;
        }
      }
      if (error != 0) {
        refused = path_ + prefix;
        return error;
      }
      // Only a folder just made gets here, so a failed one leaves no entry behind.
      found = made_.emplace(prefix, std::move(folder)).first;
    }
    parent = found->second.get();
    start = end + 1;
  }
  out = parent;
  return 0;
}

// For example, "a/./b. /c" becomes "a\b\c".
std::wstring PlainEntryName(const std::wstring& name) {
  std::wstring plain;
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find_first_of(L"\\/", start);
    if (end == std::wstring::npos) end = name.size();
    size_t last = end;
    while (last > start && (name[last - 1] == L'.' || name[last - 1] == L' ')) --last;
    // "." and components of dots alone come to nothing, as Windows reads them.
    if (last > start) {
      if (!plain.empty()) plain += L'\\';
      plain.append(name, start, last - start);
    }
    start = end + 1;
  }
  return plain;
}
