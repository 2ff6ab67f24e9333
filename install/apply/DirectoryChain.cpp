#include "install/apply/DirectoryChain.h"

#include <windows.h>

#include <utility>
#include <vector>

namespace {

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

// How many leading characters of a full path name its root: "X:\" or "\\server\share\" (and
// "\\?\X:\" the same way), or "\" for the current drive's root. 0 for a relative path.
size_t RootLength(const std::wstring& path) {
  if (path.size() >= 3 && path[1] == L':' && IsSeparator(path[2])) return 3;
  if (path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1])) {
    size_t at = 2;
    for (int part = 0; part < 2 && at < path.size(); ++part) {
      while (at < path.size() && !IsSeparator(path[at])) ++at;
      if (at < path.size()) ++at;
    }
    return at;
  }
  return !path.empty() && IsSeparator(path[0]) ? 1 : 0;
}

}  // namespace

bool CDirectoryChain::IsKnown(const std::wstring& path, size_t end) const {
  return end <= made_.size() && (end == made_.size() || IsSeparator(made_[end])) &&
         made_.compare(0, end, path, 0, end) == 0;
}

unsigned long CDirectoryChain::MakeAlong(const std::wstring& path, size_t length) {
  size_t madeEnd = 0;
  bool probing = false;
  unsigned long error = ERROR_SUCCESS;
  for (size_t end = root_ + 1; end <= length; ++end) {
    // A component ends before a separator or at the end; empty components ("a//b") are none.
    if ((end < length && !IsSeparator(path[end])) || IsSeparator(path[end - 1])) continue;
    if (!probing && IsKnown(path, end)) {
      madeEnd = end;
      continue;
    }
    probing = true;
    const std::wstring directory = path.substr(0, end);
    // Another thread of the extraction may make the same directory between the probe and
    // the creation: one that already exists is as good as one made here.
    if (::GetFileAttributesW(directory.c_str()) == INVALID_FILE_ATTRIBUTES &&
        !::CreateDirectoryW(directory.c_str(), nullptr) &&
        ::GetLastError() != ERROR_ALREADY_EXISTS) {
      error = ::GetLastError();
      break;
    }
    madeEnd = end;
  }
  if (probing) made_.assign(path, 0, madeEnd);
  return error;
}

bool CreateDirectoryWithParents(const std::wstring& path) {
  const size_t root = RootLength(path);
  if (root == 0) return false;
  (void)CDirectoryChain(root).MakeAlong(path, path.size());
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

DWORD HoldOrMakeFolder(const std::wstring& path, CHeldFile& out, bool& created) {
  created = false;
  const size_t root = RootLength(path);
  if (root == 0) return ERROR_INVALID_NAME;
  // The nearest folder that is there, and the names below it that are not.
  std::vector<std::wstring> missing;
  std::wstring existing = path;
  DWORD error = 0;
  while ((error = HoldFolder(existing, out)) == ERROR_FILE_NOT_FOUND ||
         error == ERROR_PATH_NOT_FOUND) {
    while (existing.size() > root && IsSeparator(existing.back())) existing.pop_back();
    const size_t slash = existing.find_last_of(L"\\/");
    if (slash == std::wstring::npos || slash + 1 < root || existing.size() <= root) return error;
    if (slash + 1 < existing.size()) missing.push_back(existing.substr(slash + 1));
    existing.resize(slash + 1);
  }
  if (error != 0) return error;
  for (auto name = missing.rbegin(); name != missing.rend(); ++name) {
    CHeldFile below;
    if (const DWORD made = HoldSubfolder(out, *name, below)) return made;
    out = std::move(below);
  }
  created = !missing.empty();
  return out.ReadIdentity();
}
