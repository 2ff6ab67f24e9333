#include "app/PrepareInstance.h"

#include <string>

#include "base/ProgramPath.h"
#include "base/UniqueHandle.h"

namespace {

// String resource 101, the product key; the block is named after it.
constexpr UINT kProductKeyId = 101;
// The key is read into 64 units, so at most its first 63 characters name the block.
constexpr int kProductKeyChars = 64;
// No system dialog may stop an unattended update.
constexpr UINT kQuietErrorMode = SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX |
                                 SEM_NOALIGNMENTFAULTEXCEPT | SEM_NOOPENFILEERRORBOX;

const wchar_t kPersistedKey[] =
    L"Software\\Microsoft\\Windows NT\\CurrentVersion\\AppCompatFlags\\Compatibility Assistant\\"
    L"Persisted";

}  // namespace

bool PrepareInstance(HINSTANCE instance, InstanceBlock& block) {
  SetErrorMode(GetErrorMode() | kQuietErrorMode);
  wchar_t productKey[kProductKeyChars] = {};
  LoadStringW(instance, kProductKeyId, productKey, kProductKeyChars);
  block.Open(std::wstring(productKey) + L"_updater");
  if (block.ActivateRunningInstance()) return false;
  MarkCompatibilityPersisted();
  return true;
}

void MarkCompatibilityPersisted() {
  HKEY opened = nullptr;
  // Opened, never created: a system without the list has nothing to mark.
  if (RegOpenKeyExW(HKEY_CURRENT_USER, kPersistedKey, 0, KEY_READ | KEY_WRITE, &opened) !=
      ERROR_SUCCESS) {
    return;
  }
  UniqueRegKey key(opened);
  const std::wstring path = OwnProgramPath();
  const DWORD marked = 1;
  RegSetValueExW(key.get(), path.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&marked),
                 sizeof marked);
}
