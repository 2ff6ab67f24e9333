#include "tests/support/NameSquatter.h"

#include <sddl.h>

namespace squat {

HANDLE Take(const std::wstring& name, const Kind& kind) {
  if (kind.security == nullptr) return CreateEventW(nullptr, TRUE, FALSE, name.c_str());
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (*kind.security != L'\0' && !ConvertStringSecurityDescriptorToSecurityDescriptorW(
                                     kind.security, SDDL_REVISION_1, &descriptor, nullptr)) {
    return nullptr;
  }
  SECURITY_ATTRIBUTES attributes = {sizeof attributes, descriptor, FALSE};
  HANDLE mutex = CreateMutexW(&attributes, FALSE, name.c_str());
  if (descriptor != nullptr) LocalFree(descriptor);
  return mutex;
}

}  // namespace squat
