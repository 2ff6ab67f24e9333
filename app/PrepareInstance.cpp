#include "app/PrepareInstance.h"

#include <string>

#include "base/ProgramPath.h"
#include "base/ResourceText.h"
#include "base/UniqueHandle.h"

namespace {

// At most the product key's first 63 characters name the block.
constexpr size_t kProductKeyChars = 63;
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
  MessageBoxW(nullptr, ResourceText(IDS_LOCK_TAKEN, lockName).c_str(),
              ResourceText(IDS_LOCK_TAKEN_CAPTION).c_str(), MB_OK | MB_ICONERROR);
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
  const std::wstring productKey =
      ResourceText(IDS_PRODUCT_KEY, instance).substr(0, kProductKeyChars);
  const std::wstring lockName = InstanceLock::NameFor(productKey);
  const InstanceLock::State lock = block.lock.Take(lockName);
  // Only holding the lock or waiting for its holder make sure that this updater runs alone.
  if (lock != InstanceLock::State::kHeld && lock != InstanceLock::State::kBusy) {
    ReportSquattedLock(lockName);
    return false;
  }
  block.Open(productKey + L"_updater");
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
