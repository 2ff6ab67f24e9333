#include "app/InstanceLock.h"

#include <aclapi.h>
#include <sddl.h>

namespace {

// Owned by the administrators; full access for them and SYSTEM, for nobody else; not inherited.
constexpr wchar_t kLockSecurity[] = L"O:BAD:P(A;;GA;;;BA)(A;;GA;;;SY)";

}  // namespace

LockSecurity::LockSecurity() {
  PSECURITY_DESCRIPTOR raw = nullptr;
  if (ConvertStringSecurityDescriptorToSecurityDescriptorW(kLockSecurity, SDDL_REVISION_1, &raw,
                                                           nullptr)) {
    descriptor_.reset(raw);
    attributes_ = {sizeof attributes_, raw, FALSE};
  }
}

bool OwnedByAdministrators(HANDLE object) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR raw = nullptr;
  if (GetSecurityInfo(object, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr,
                      nullptr, nullptr, &raw) != ERROR_SUCCESS) {
    return false;
  }
  UniqueLocal descriptor(raw);
  return owner != nullptr && (IsWellKnownSid(owner, WinBuiltinAdministratorsSid) ||
                              IsWellKnownSid(owner, WinLocalSystemSid));
}

std::wstring InstanceLock::NameFor(const std::wstring& productKey) {
  std::wstring name = L"Global\\" + productKey + L"_updater_lock";
  // A backslash would name a folder of the object namespace.
  for (size_t i = 7; i < name.size(); ++i) {
    if (name[i] == L'\\') name[i] = L'_';
  }
  return name;
}

InstanceLock::State InstanceLock::Take(const std::wstring& name) {
  Release();
  LockSecurity security;
  if (security.attributes() == nullptr) return State::kNone;
  mutex_.reset(CreateMutexW(security.attributes(), FALSE, name.c_str()));
  const DWORD error = GetLastError();
  if (!mutex_) {
    // Access denied: its access list shuts this process out. Invalid handle: another kind of
    // object holds the name.
    return error == ERROR_ACCESS_DENIED || error == ERROR_INVALID_HANDLE ? State::kSquatted
                                                                         : State::kNone;
  }
  if (error == ERROR_ALREADY_EXISTS && !OwnedByAdministrators(mutex_.get())) {
    mutex_.reset();
    return State::kSquatted;
  }
  const DWORD result = WaitFor(0);
  if (held_) return State::kHeld;
  if (result == WAIT_TIMEOUT) return State::kBusy;
  mutex_.reset();
  return State::kNone;
}

bool InstanceLock::Wait(DWORD ms) {
  WaitFor(ms);
  return held_;
}

DWORD InstanceLock::WaitFor(DWORD ms) {
  if (!mutex_) return WAIT_FAILED;
  // Abandoned: the holder ended without letting go, which is how a run ends when it is killed.
  const DWORD result = WaitForSingleObject(mutex_.get(), ms);
  held_ = result == WAIT_OBJECT_0 || result == WAIT_ABANDONED;
  return result;
}

void InstanceLock::Release() {
  if (held_) ReleaseMutex(mutex_.get());
  held_ = false;
  mutex_.reset();
}
