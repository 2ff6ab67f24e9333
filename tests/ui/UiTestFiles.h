// Files for the window toolkit's tests: a temporary folder that is removed with its files, and
// the skin package embedded in the test program (the same resource object as the updater's).
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace uitest {

class TempFolder {
 public:
  explicit TempFolder(const std::wstring& leaf) {
    wchar_t temp[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, temp);
    path_ = std::wstring(temp) + L"kivaro-ui-" + leaf + L"-" +
            std::to_wstring(GetCurrentProcessId()) + L"\\";
    CreateDirectoryW(path_.c_str(), nullptr);
  }
  ~TempFolder() {
    for (auto it = files_.rbegin(); it != files_.rend(); ++it) DeleteFileW(it->c_str());
    RemoveDirectoryW(path_.c_str());
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  // The folder, ending in "\".
  const std::wstring& path() const { return path_; }

  // Writes `bytes` into the file `name` of the folder, replacing it.
  bool Write(const std::wstring& name, const std::string& bytes) {
    const std::wstring file = path_ + name;
    HANDLE h = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    BOOL ok = WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(h);
    files_.push_back(file);
    return ok && written == bytes.size();
  }

 private:
  std::wstring path_;
  std::vector<std::wstring> files_;
};

// UTF-8 of a wide text, for test messages.
inline std::string Utf8(const std::wstring& text) {
  int n = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
  std::string out(n > 0 ? n : 1, '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, out.data(), n, nullptr, nullptr);
  out.resize(out.size() - 1);
  return out;
}

// The bytes of the "ZIPRES" resource `id` of the running program; empty when it has none.
inline std::string EmbeddedSkinPackage(WORD id = 102) {
  HMODULE self = GetModuleHandleW(nullptr);
  HRSRC info = FindResourceW(self, MAKEINTRESOURCEW(id), L"ZIPRES");
  if (info == nullptr) return std::string();
  const void* data = LockResource(LoadResource(self, info));
  return std::string(static_cast<const char*>(data), SizeofResource(self, info));
}

}  // namespace uitest
