/*
 * Builds the access list for the updater's own folders, judges who owns an open folder and puts
 * the list on it. OwnFolderSecurity writes the list as SDDL text and stores the converted
 * descriptor in a CSecurityDescriptor, which ProtectHeldFolder later applies to an open handle.
 * ReadTrustedOwner passes the handle's owner and the process's user to IsTrustedOwner. Functions
 * returning a DWORD give 0 or a Win32 error, and what Windows allocates is copied out before its
 * owner frees it.
 */
#include "base/FolderSecurity.h"

#include <aclapi.h>
#include <sddl.h>

#include <cstring>

#include "base/UniqueHandle.h"

namespace {

// The process's own user, as TOKEN_USER holds it; empty when the token cannot be read.
std::vector<BYTE> ProcessUser() {
  HANDLE raw = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &raw)) return {};
  UniqueKernelHandle token(raw);
  DWORD size = 0;
  ::GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
  std::vector<BYTE> buffer(size);
  if (size == 0 || !::GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size)) {
    return {};
  }
  return buffer;
}

// The SID lies inside `tokenUser`, so the vector must outlive every use of the result.
PSID UserOf(std::vector<BYTE>& tokenUser) {
  return tokenUser.empty() ? nullptr : reinterpret_cast<TOKEN_USER*>(tokenUser.data())->User.Sid;
}

// "S-1-5-..."; empty when `sid` is not one.
std::wstring SidText(PSID sid) {
  LPWSTR text = nullptr;
  if (sid == nullptr || !::ConvertSidToStringSidW(sid, &text)) return std::wstring();
  const UniqueLocal owned(text);
  return text;
}

// A null token means the caller's own. Only an enabled group counts, so an administrator running
// unelevated under UAC gets false.
bool InAdministrators() {
  BYTE sid[SECURITY_MAX_SID_SIZE];
  DWORD size = sizeof sid;
  BOOL member = FALSE;
  return ::CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, sid, &size) &&
         ::CheckTokenMembership(nullptr, sid, &member) && member;
}

// Whether the open `handle` has `dacl`, protected, already. Setting a folder's DACL has Windows
// pass it on to everything below, the backups of a whole update among them: done once, not at
// every look.
bool HasDacl(HANDLE handle, const ACL* dacl) {
  PACL current = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (::GetSecurityInfo(handle, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                        &current, nullptr, &sd) != 0) {
    return false;
  }
  const UniqueLocal owned(sd);
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  // The comparison is byte for byte, so the same entries in another order count as different.
  // Sizes are compared first, which keeps memcmp inside both lists.
  return ::GetSecurityDescriptorControl(sd, &control, &revision) &&
         (control & SE_DACL_PROTECTED) && current != nullptr && dacl != nullptr &&
         current->AclSize == dacl->AclSize && current->AceCount == dacl->AceCount &&
         std::memcmp(current, dacl, dacl->AclSize) == 0;
}

}  // namespace

SECURITY_ATTRIBUTES* CSecurityDescriptor::attributes() {
  if (empty()) return nullptr;
  // Filled anew at each call, because Assign may move the bytes that get() points to.
  attributes_ = {sizeof attributes_, get(), FALSE};
  return &attributes_;
}

void CSecurityDescriptor::Assign(PSECURITY_DESCRIPTOR sd) {
  const DWORD size = ::GetSecurityDescriptorLength(sd);
  const BYTE* bytes = static_cast<const BYTE*>(sd);
  bytes_.assign(bytes, bytes + size);
}

DWORD OwnFolderSecurity(FolderRole role, CSecurityDescriptor& out) {
  // P: protected. OICI: every file and folder made inside inherits the entry.
  std::wstring sddl = L"D:P(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)";
  if (role == FolderRole::kLog) sddl += L"(A;OICI;FRFX;;;BU)";
  // For example, kLog outside Administrators ends with four entries: BA, SY, BU and the user's
  // SID. kReserved inside Administrators has just the first two.
  if (!InAdministrators()) {
    std::vector<BYTE> tokenUser = ProcessUser();
    const std::wstring user = SidText(UserOf(tokenUser));
    if (user.empty()) return ERROR_INVALID_SID;
    sddl += L"(A;OICI;FA;;;" + user + L")";
  }
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &sd,
                                                              nullptr)) {
    return ::GetLastError();
  }
  const UniqueLocal owned(sd);
  out.Assign(sd);
  return 0;
}

bool IsTrustedOwner(PSID owner, PSID tokenUser) {
  if (owner == nullptr || !::IsValidSid(owner)) return false;
  return ::IsWellKnownSid(owner, WinBuiltinAdministratorsSid) ||
         ::IsWellKnownSid(owner, WinLocalSystemSid) ||
         (tokenUser != nullptr && ::IsValidSid(tokenUser) && ::EqualSid(owner, tokenUser));
}

DWORD ReadTrustedOwner(HANDLE handle, bool& trusted, std::wstring& owner) {
  trusted = false;
  owner.clear();
  PSID found = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (const DWORD error = ::GetSecurityInfo(handle, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION,
                                            &found, nullptr, nullptr, nullptr, &sd)) {
    return error;
  }
  const UniqueLocal owned(sd);
  std::vector<BYTE> tokenUser = ProcessUser();
  owner = SidText(found);
  // If the token could not be read, UserOf gives null and only the two well-known owners pass.
  trusted = IsTrustedOwner(found, UserOf(tokenUser));
  return 0;
}

DWORD ProtectHeldFolder(HANDLE held, const CSecurityDescriptor& sd) {
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  PACL dacl = nullptr;
  if (sd.empty() || !::GetSecurityDescriptorDacl(sd.get(), &present, &dacl, &defaulted) ||
      !present) {
    return ERROR_INVALID_SECURITY_DESCR;
  }
  if (HasDacl(held, dacl)) return 0;
  // Backup semantics are required to open a folder, and the full sharing lets this handle coexist
  // with `held`.
  UniqueFile writable(::ReOpenFile(held, READ_CONTROL | WRITE_DAC,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                   FILE_FLAG_BACKUP_SEMANTICS));
  if (!writable) return ::GetLastError();
  return ::SetSecurityInfo(writable.get(), SE_FILE_OBJECT,
                           DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                           nullptr, dacl, nullptr);
}
