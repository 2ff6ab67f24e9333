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

// How often a start that found another updater running looks for its window again.
constexpr DWORD kPollMs = 50;

const wchar_t kPersistedKey[] =
    L"Software\\Microsoft\\Windows NT\\CurrentVersion\\AppCompatFlags\\Compatibility Assistant\\"
    L"Persisted";

// Another program holds the name of the updaters' lock, so no updater can make sure it runs
// alone: rather than update beside another one, say so and run no update.
void ReportSquattedLock(const std::wstring& lockName) {
  const std::wstring text =
      L"\u66f4\u65b0\u7a0b\u5e8f\u65e0\u6cd5\u8fd0\u884c: \u53e6\u4e00\u4e2a\u7a0b\u5e8f"
      L"\u5360\u7528\u4e86\u5b83\u7684\u9501 " +
      lockName +
      L"\u3002\u8bf7\u5173\u95ed\u90a3\u4e2a\u7a0b\u5e8f\u540e\u518d\u91cd\u65b0\u8fd0"
      L"\u884c\u3002";
  MessageBoxW(nullptr, text.c_str(), L"\u66f4\u65b0\u7a0b\u5e8f", MB_OK | MB_ICONERROR);
}

// Another updater holds the lock. True once this process holds it instead (the other has ended,
// however long its update took); false when the other's window has been brought to the front.
bool WaitForTheRunningUpdater(InstanceBlock& block) {
  for (;;) {
    // A window not there yet (still starting) or not any more (closed while the update ends) is
    // no one to hand over to: wait for the lock instead, and look again.
    if (block.ActivateRunningInstance()) return false;
    if (block.lock.Wait(kPollMs)) return true;
  }
}

}  // namespace

bool PrepareInstance(HINSTANCE instance, InstanceBlock& block) {
  SetErrorMode(GetErrorMode() | kQuietErrorMode);
  wchar_t productKey[kProductKeyChars] = {};
  LoadStringW(instance, kProductKeyId, productKey, kProductKeyChars);
  const std::wstring lockName = InstanceLock::NameFor(productKey);
  const InstanceLock::State lock = block.lock.Take(lockName);
  if (lock == InstanceLock::State::kSquatted) {
    ReportSquattedLock(lockName);
    return false;
  }
  block.Open(std::wstring(productKey) + L"_updater");
  if (lock == InstanceLock::State::kBusy && !WaitForTheRunningUpdater(block)) return false;
  block.Claim();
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
