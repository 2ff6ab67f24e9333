/*
 * Creates the missing directories along a path, one component at a time past the first root_
 * characters, and keeps the last chain in made_, so that the next path probes the disk only from
 * where it departs.
 */
#include "install/DirectoryChain.h"

#include <windows.h>

namespace {

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

}  // namespace

// With made_ "a\bc", "a\b" is not known: a match must end at a separator.
bool CDirectoryChain::IsKnown(const std::wstring& path, size_t end) const {
  return end <= made_.size() && (end == made_.size() || IsSeparator(made_[end])) &&
         made_.compare(0, end, path, 0, end) == 0;
}

void CDirectoryChain::MakeAlong(const std::wstring& path, size_t length) {
  size_t madeEnd = 0;
  bool probing = false;
  for (size_t end = root_ + 1; end <= length; ++end) {
    // A component ends before a separator or at the end; empty components ("a//b") are none.
    if ((end < length && !IsSeparator(path[end])) || IsSeparator(path[end - 1])) continue;
    if (!probing && IsKnown(path, end)) {
      madeEnd = end;
      continue;
    }
    probing = true;
    const std::wstring directory = path.substr(0, end);
    if (::GetFileAttributesW(directory.c_str()) == INVALID_FILE_ATTRIBUTES &&
        !::CreateDirectoryW(directory.c_str(), nullptr)) {
      break;
    }
    madeEnd = end;
  }
  // Without a probe made_ stays, since it may reach deeper.
  if (probing) made_.assign(path, 0, madeEnd);
}
