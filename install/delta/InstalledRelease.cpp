#include "install/delta/InstalledRelease.h"

#include <windows.h>

#include "base/UniqueHandle.h"
#include "install/apply/SwapTransaction.h"

namespace {

// A manifest of a hundred thousand files stays far below this.
constexpr DWORD kMaxInstalledManifestBytes = 64u << 20;

std::wstring ReservedFolder(const std::wstring& installDir) {
  const bool closed = !installDir.empty() && installDir.back() == L'\\';
  return (closed ? installDir : installDir + L"\\") + kUpdateFolderName;
}

}  // namespace

std::wstring InstalledManifestPath(const std::wstring& installDir) {
  return ReservedFolder(installDir) + L"\\" + kInstalledManifestName;
}

std::string ReadInstalledManifest(const std::wstring& installDir) {
  UniqueFile file(CreateFileW(InstalledManifestPath(installDir).c_str(), GENERIC_READ,
                              FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                              nullptr));
  LARGE_INTEGER size = {};
  if (!file || !GetFileSizeEx(file.get(), &size) || size.QuadPart > kMaxInstalledManifestBytes) {
    return std::string();
  }
  std::string text(static_cast<size_t>(size.QuadPart), '\0');
  DWORD read = 0;
  if (!text.empty() &&
      (!ReadFile(file.get(), &text[0], static_cast<DWORD>(text.size()), &read, nullptr) ||
       read != text.size())) {
    return std::string();
  }
  return text;
}

bool KeepInstalledManifest(const std::wstring& installDir, const std::string& text) {
  const std::wstring path = InstalledManifestPath(installDir);
  if (text.empty()) {
    const bool gone = DeleteFileW(path.c_str()) || GetLastError() == ERROR_FILE_NOT_FOUND;
    RemoveDirectoryW(ReservedFolder(installDir).c_str());
    return gone;
  }
  if (!CreateDirectoryW(ReservedFolder(installDir).c_str(), nullptr) &&
      GetLastError() != ERROR_ALREADY_EXISTS) {
    return false;
  }
  // Written beside and renamed over, so that a cut-off write never stands as the manifest.
  const std::wstring written = path + L".new";
  {
    UniqueFile file(CreateFileW(written.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
    DWORD wrote = 0;
    if (!file ||
        !WriteFile(file.get(), text.data(), static_cast<DWORD>(text.size()), &wrote, nullptr) ||
        wrote != text.size() || !FlushFileBuffers(file.get())) {
      file.reset();
      DeleteFileW(written.c_str());
      return false;
    }
  }
  if (!MoveFileExW(written.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    DeleteFileW(written.c_str());
    return false;
  }
  return true;
}
