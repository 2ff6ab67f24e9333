#include "tests/support/NameSquatter.h"

#include <sddl.h>

namespace squat {
namespace {

// Calls `make` with the attributes of the SDDL `security` (empty: the default access list);
// null when the SDDL does not convert.
template <typename Make>
HANDLE WithSecurity(const wchar_t* security, Make make) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (*security != L'\0' && !ConvertStringSecurityDescriptorToSecurityDescriptorW(
                                security, SDDL_REVISION_1, &descriptor, nullptr)) {
    return nullptr;
  }
  SECURITY_ATTRIBUTES attributes = {sizeof attributes, descriptor, FALSE};
  HANDLE made = make(&attributes);
  if (descriptor != nullptr) LocalFree(descriptor);
  return made;
}

}  // namespace

HANDLE Take(const std::wstring& name, const Kind& kind) {
  if (kind.security == nullptr) return CreateEventW(nullptr, TRUE, FALSE, name.c_str());
  return WithSecurity(kind.security, [&](SECURITY_ATTRIBUTES* attributes) {
    return CreateMutexW(attributes, FALSE, name.c_str());
  });
}

HANDLE MakeSection(const std::wstring& name, const wchar_t* security, DWORD protection,
                   DWORD bytes) {
  return WithSecurity(security, [&](SECURITY_ATTRIBUTES* attributes) {
    return CreateFileMappingW(INVALID_HANDLE_VALUE, attributes, protection, 0, bytes, name.c_str());
  });
}

}  // namespace squat
