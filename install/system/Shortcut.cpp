#include "install/system/Shortcut.h"

#include <windows.h>
#include <objbase.h>
#include <shlobj.h>

#include <string>

#include "base/ProgramPath.h"

namespace {

// Releases a COM interface pointer when it goes out of scope.
template <typename T>
class ComPtr {
 public:
  ComPtr() = default;
  ComPtr(const ComPtr&) = delete;
  ComPtr& operator=(const ComPtr&) = delete;
  ~ComPtr() {
    if (p_) p_->Release();
  }
  T* operator->() const { return p_; }
  T** put() { return &p_; }
  void** put_void() { return reinterpret_cast<void**>(&p_); }

 private:
  T* p_ = nullptr;
};

// COM for this thread only for the span of one shortcut.
class ComApartment {
 public:
  ComApartment() : hr_(CoInitializeEx(nullptr, COINIT_MULTITHREADED)) {}
  ComApartment(const ComApartment&) = delete;
  ComApartment& operator=(const ComApartment&) = delete;
  ~ComApartment() {
    if (SUCCEEDED(hr_)) CoUninitialize();
  }

 private:
  HRESULT hr_;
};

}  // namespace

uint32_t CreateShortcut(const wchar_t* target, const wchar_t* folder, const wchar_t* name,
                        const wchar_t* workDir, const wchar_t* description) {
  if (folder == nullptr || name == nullptr) return ERROR_INVALID_PARAMETER;

  ComApartment com;
  ComPtr<IShellLinkW> link;
  HRESULT hr = CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                link.put_void());
  if (FAILED(hr)) return static_cast<uint32_t>(hr);

  if (target == nullptr) {
    hr = link->SetPath(OwnProgramPath().c_str());
  } else {
    const std::wstring text(target);
    const size_t first = text.find(L'"');
    const size_t last = text.rfind(L'"');
    std::wstring path = text;
    std::wstring arguments;
    if (first != std::wstring::npos && last != first) {
      path = text.substr(first + 1, last - first - 1);
      // The closing quote and the one separator after it are not part of the arguments.
      if (last + 2 < text.size()) arguments = text.substr(last + 2);
    }
    hr = link->SetPath(path.c_str());
    if (SUCCEEDED(hr)) hr = link->SetArguments(arguments.c_str());
  }
  if (SUCCEEDED(hr) && workDir != nullptr) hr = link->SetWorkingDirectory(workDir);
  if (SUCCEEDED(hr) && description != nullptr) hr = link->SetDescription(description);
  if (SUCCEEDED(hr)) hr = link->SetShowCmd(SW_SHOWNORMAL);
  if (FAILED(hr)) return static_cast<uint32_t>(hr);

  ComPtr<IPersistFile> file;
  hr = link->QueryInterface(IID_IPersistFile, file.put_void());
  if (FAILED(hr)) return static_cast<uint32_t>(hr);
  std::wstring linkPath = std::wstring(folder) + L"\\" + name + L".lnk";
  // The link's file name lives in a MAX_PATH buffer: longer names are cut there.
  if (linkPath.size() >= MAX_PATH) linkPath.resize(MAX_PATH - 1);
  return static_cast<uint32_t>(file->Save(linkPath.c_str(), TRUE));
}
