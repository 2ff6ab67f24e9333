// Security descriptors of the updater's own folders and the rule of who may own them. The
// elevated updater keeps what a standard user must not change (the staged files, the package,
// the log, the crash dump) in folders whose DACL is its own: protected, so that nothing is
// inherited from a folder a standard user can write.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

// A self-relative security descriptor, owned.
class CSecurityDescriptor {
 public:
  CSecurityDescriptor() = default;
  CSecurityDescriptor(const CSecurityDescriptor&) = delete;
  CSecurityDescriptor& operator=(const CSecurityDescriptor&) = delete;

  bool empty() const { return bytes_.empty(); }
  PSECURITY_DESCRIPTOR get() const { return empty() ? nullptr : const_cast<BYTE*>(bytes_.data()); }
  // For CreateDirectoryW and CreateFileW; null when empty.
  SECURITY_ATTRIBUTES* attributes();
  // Takes a copy of the self-relative descriptor `sd`.
  void Assign(PSECURITY_DESCRIPTOR sd);

 private:
  std::vector<BYTE> bytes_;
  SECURITY_ATTRIBUTES attributes_ = {};
};

enum class FolderRole {
  kReserved,  // the reserved folder of the install directory: Administrators and SYSTEM alone
  kLog,       // tmp\ beside the program: the same, and Users read and list what is in it
};

// The protected DACL of a folder of `role`, inherited by everything made in it: Administrators
// and SYSTEM full control (and Users read for the log's folder). When the process's token is
// not in Administrators, its own user gets full control too: the updater never shuts itself
// out of its own folder. 0 or the Win32 error.
[[nodiscard]] DWORD OwnFolderSecurity(FolderRole role, CSecurityDescriptor& out);

// Whether `owner` may own a folder of the updater's: Administrators, SYSTEM or `tokenUser`, the
// updater's own user. Anyone else could change its DACL whatever the updater wrote there.
bool IsTrustedOwner(PSID owner, PSID tokenUser);
// The owner of the open `handle` (READ_CONTROL), judged by IsTrustedOwner against the process's
// user; `owner` gets it as a SID string, for the log. 0 or the Win32 error of reading it.
[[nodiscard]] DWORD ReadTrustedOwner(HANDLE handle, bool& trusted, std::wstring& owner);

// Sets the DACL of `sd`, protected, on the folder `held` is open on, through a handle opened
// from that one (ReOpenFile) with WRITE_DAC, which a held folder's handle lacks: the object
// judged is the one changed, wherever its path leads meanwhile. 0 or the Win32 error.
[[nodiscard]] DWORD ProtectHeldFolder(HANDLE held, const CSecurityDescriptor& sd);
