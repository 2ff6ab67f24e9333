/*
 * Finds program files by asking Windows with a MAX_PATH buffer first and once more with the
 * longest size, and cuts a path down to its folder. Failure comes back as an empty string.
 */
#include "base/ProgramPath.h"

namespace {

// The longest path Windows hands out, "\\?\" form included.
constexpr DWORD kLongestPath = 32768;

}  // namespace

std::wstring ModulePath(HMODULE module) {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD size = static_cast<DWORD>(path.size());
    const DWORD length = GetModuleFileNameW(module, &path[0], size);
    if (length == 0) return std::wstring();
    // A path that fills the whole buffer may have been cut.
    if (length < size) {
      path.resize(length);
      return path;
    }
    if (size >= kLongestPath) return std::wstring();
    path.resize(kLongestPath);
  }
}

std::wstring OwnProgramPath() { return ModulePath(nullptr); }

std::wstring ImagePathOf(HANDLE process) {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    // In and out: the call overwrites it with the length written, so each round sets it anew.
    DWORD length = static_cast<DWORD>(path.size());
    if (QueryFullProcessImageNameW(process, 0, &path[0], &length)) {
      path.resize(length);
      return path;
    }
    // Only a short buffer is worth the second round.
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || path.size() >= kLongestPath) {
      return std::wstring();
    }
    path.resize(kLongestPath);
  }
}

std::wstring FolderOf(const std::wstring& path) {
  const size_t slash = path.find_last_of(L"\\/");
  // The separator stays: "C:\a\b.exe" gives "C:\a\".
  return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1);
}
