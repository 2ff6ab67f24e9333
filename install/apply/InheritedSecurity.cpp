#include "install/apply/InheritedSecurity.h"

#include <aclapi.h>

#include <cstring>

#include "base/UniqueHandle.h"

namespace {

const GENERIC_MAPPING kFileMapping = {FILE_GENERIC_READ, FILE_GENERIC_WRITE, FILE_GENERIC_EXECUTE,
                                      FILE_ALL_ACCESS};
constexpr BYTE kPropagation = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;
constexpr DWORD kGenericRights = GENERIC_READ | GENERIC_WRITE | GENERIC_EXECUTE | GENERIC_ALL;

// One entry of the ACL being made, in its own bytes.
using Ace = std::vector<uint8_t>;

bool HasSid(const ACE_HEADER* header) {
  return header->AceType == ACCESS_ALLOWED_ACE_TYPE || header->AceType == ACCESS_DENIED_ACE_TYPE;
}

// `ace` (an allowed or denied entry) with `flags`, its rights mapped and `sid` in place of its
// own when given.
Ace Effective(const ACE_HEADER* ace, BYTE flags, PSID sid) {
  const auto* allowed = reinterpret_cast<const ACCESS_ALLOWED_ACE*>(ace);
  const PSID own = const_cast<DWORD*>(&allowed->SidStart);
  const PSID used = sid != nullptr ? sid : own;
  const DWORD sidBytes = ::GetLengthSid(used);
  Ace bytes(offsetof(ACCESS_ALLOWED_ACE, SidStart) + sidBytes);
  auto* made = reinterpret_cast<ACCESS_ALLOWED_ACE*>(bytes.data());
  made->Header.AceType = ace->AceType;
  made->Header.AceFlags = flags;
  made->Header.AceSize = static_cast<WORD>(bytes.size());
  made->Mask = allowed->Mask;
  ::MapGenericMask(&made->Mask, const_cast<GENERIC_MAPPING*>(&kFileMapping));
  ::CopySid(sidBytes, &made->SidStart, used);
  return bytes;
}

// `ace` as it stands, with `flags`.
Ace Verbatim(const ACE_HEADER* ace, BYTE flags) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(ace);
  Ace copy(bytes, bytes + ace->AceSize);
  reinterpret_cast<ACE_HEADER*>(copy.data())->AceFlags = flags;
  return copy;
}

// The owner or group an entry of CREATOR OWNER or CREATOR GROUP stands for (null when not
// known); `creator` says whether it is one.
PSID CreatorStandIn(const ACE_HEADER* ace, PSID owner, PSID group, bool& creator) {
  creator = false;
  if (!HasSid(ace)) return nullptr;
  const PSID sid = const_cast<DWORD*>(&reinterpret_cast<const ACCESS_ALLOWED_ACE*>(ace)->SidStart);
  if (::IsWellKnownSid(sid, WinCreatorOwnerSid)) {
    creator = true;
    return owner;
  }
  if (::IsWellKnownSid(sid, WinCreatorGroupSid)) {
    creator = true;
    return group;
  }
  return nullptr;
}

// What one entry of the parent becomes in a child: none, one or two entries.
void Inherit(const ACE_HEADER* ace, bool container, PSID owner, PSID group, std::vector<Ace>& out) {
  const BYTE flags = ace->AceFlags;
  const bool toFiles = (flags & OBJECT_INHERIT_ACE) != 0;
  const bool toFolders = (flags & CONTAINER_INHERIT_ACE) != 0;
  const bool once = (flags & NO_PROPAGATE_INHERIT_ACE) != 0;
  bool creator = false;
  const PSID standIn = CreatorStandIn(ace, owner, group, creator);
  if (!container) {
    if (!toFiles) return;
    out.push_back(HasSid(ace) ? Effective(ace, INHERITED_ACE, standIn)
                              : Verbatim(ace, INHERITED_ACE));
    return;
  }
  if (!toFolders) {
    // Passed on to the files the folder will hold, never in force on the folder itself.
    if (toFiles && !once)
      out.push_back(Verbatim(ace, INHERITED_ACE | INHERIT_ONLY_ACE | OBJECT_INHERIT_ACE));
    return;
  }
  const BYTE onward = once ? 0 : static_cast<BYTE>(flags & kPropagation);
  if (!HasSid(ace)) {
    out.push_back(Verbatim(ace, INHERITED_ACE | onward));
    return;
  }
  const bool generic =
      (reinterpret_cast<const ACCESS_ALLOWED_ACE*>(ace)->Mask & kGenericRights) != 0;
  if (onward == 0 || (!creator && !generic)) {
    out.push_back(Effective(ace, INHERITED_ACE | onward, standIn));
    return;
  }
  // In force on the folder in its resolved form, passed on in its own.
  out.push_back(Effective(ace, INHERITED_ACE, standIn));
  out.push_back(Verbatim(ace, INHERITED_ACE | INHERIT_ONLY_ACE | onward));
}

// The owner and group of the open `handle`, copied into `owner` and `group`.
DWORD ReadOwnerAndGroup(HANDLE handle, std::vector<uint8_t>& owner, std::vector<uint8_t>& group) {
  PSID ownerSid = nullptr;
  PSID groupSid = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (const DWORD error = ::GetSecurityInfo(handle, SE_FILE_OBJECT,
                                            OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION,
                                            &ownerSid, &groupSid, nullptr, nullptr, &sd)) {
    return error;
  }
  const UniqueLocal owned(sd);
  auto copy = [](PSID sid, std::vector<uint8_t>& to) {
    const uint8_t* bytes = static_cast<const uint8_t*>(sid);
    if (sid != nullptr) to.assign(bytes, bytes + ::GetLengthSid(sid));
  };
  copy(ownerSid, owner);
  copy(groupSid, group);
  return 0;
}

PSID SidOf(std::vector<uint8_t>& bytes) { return bytes.empty() ? nullptr : bytes.data(); }

// The process token's default DACL: what Windows gives an object whose folder passes nothing on.
DWORD DefaultAcl(std::vector<uint8_t>& out) {
  HANDLE raw = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &raw)) return ::GetLastError();
  const UniqueKernelHandle token(raw);
  DWORD size = 0;
  ::GetTokenInformation(token.get(), TokenDefaultDacl, nullptr, 0, &size);
  std::vector<uint8_t> buffer(size);
  if (size == 0 ||
      !::GetTokenInformation(token.get(), TokenDefaultDacl, buffer.data(), size, &size)) {
    return ::GetLastError();
  }
  const ACL* acl = reinterpret_cast<TOKEN_DEFAULT_DACL*>(buffer.data())->DefaultDacl;
  if (acl == nullptr) return ERROR_INVALID_ACL;
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(acl);
  out.assign(bytes, bytes + acl->AclSize);
  return 0;
}

// The ACL the open `entry` gets as made in a folder whose DACL is `parent`, set on its handle.
DWORD GiveInherited(const CHeldFile& entry, const ACL* parent, std::vector<uint8_t>& acl) {
  // A file of several names keeps its DACL: setting it would change it under every other name.
  if (entry.kind() == HeldKind::kFile && entry.linkCount() > 1) return 0;
  std::vector<uint8_t> owner;
  std::vector<uint8_t> group;
  if (const DWORD error = ReadOwnerAndGroup(entry.handle(), owner, group)) return error;
  if (const DWORD error = InheritedAcl(parent, entry.kind() == HeldKind::kFolder, SidOf(owner),
                                       SidOf(group), acl)) {
    return error;
  }
  if (acl.empty()) {
    if (const DWORD error = DefaultAcl(acl)) return error;
  }
  SECURITY_DESCRIPTOR sd;
  if (!::InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION) ||
      !::SetSecurityDescriptorDacl(&sd, TRUE, reinterpret_cast<ACL*>(acl.data()), FALSE) ||
      !::SetSecurityDescriptorControl(&sd, SE_DACL_AUTO_INHERITED | SE_DACL_PROTECTED,
                                      SE_DACL_AUTO_INHERITED)) {
    return ::GetLastError();
  }
  FILE_BASIC_INFO before = {};
  if (!::GetFileInformationByHandleEx(entry.handle(), FileBasicInfo, &before, sizeof before)) {
    return ::GetLastError();
  }
  // Set as it stands, unprotected: SetSecurityInfo would work the inherited entries out again
  // from the folder the handle lies in now, the staging folder.
  if (!::SetKernelObjectSecurity(entry.handle(), DACL_SECURITY_INFORMATION, &sd)) {
    return ::GetLastError();
  }
  // Wine keeps a DACL as the host file's mode bits, and the read-only attribute with them: the
  // entry's attributes are the package's, and stay so.
  FILE_BASIC_INFO after = {};
  if (::GetFileInformationByHandleEx(entry.handle(), FileBasicInfo, &after, sizeof after) &&
      after.FileAttributes != before.FileAttributes) {
    FILE_BASIC_INFO restore = {};
    restore.FileAttributes = before.FileAttributes;
    if (!::SetFileInformationByHandle(entry.handle(), FileBasicInfo, &restore, sizeof restore)) {
      return ::GetLastError();
    }
  }
  return 0;
}

// InheritFrom below a folder whose DACL-to-be is `parent`: the folder's own entries first, the
// folder itself last (its own handle would stop the listing's hold).
DWORD InheritBelow(CHeldTree& tree, const std::wstring& relative, const ACL* parent) {
  CHeldFile entry;
  if (const DWORD error = tree.Open(relative, entry)) return error;
  if (entry.kind() == HeldKind::kMissing) return 0;
  std::vector<uint8_t> acl;
  if (entry.kind() != HeldKind::kFolder) return GiveInherited(entry, parent, acl);
  DWORD first = 0;
  {
    // Worked out first for the entries below; set on the folder after them.
    std::vector<uint8_t> owner;
    std::vector<uint8_t> group;
    first = ReadOwnerAndGroup(entry.handle(), owner, group);
    if (first == 0) first = InheritedAcl(parent, true, SidOf(owner), SidOf(group), acl);
    if (first == 0 && acl.empty()) first = DefaultAcl(acl);
  }
  entry.Close();
  if (first != 0) return first;
  std::vector<WIN32_FIND_DATAW> found;
  if (const DWORD error = tree.List(relative, found)) return error;
  for (const WIN32_FIND_DATAW& item : found) {
    const DWORD error = InheritBelow(tree, JoinRelative(relative, item.cFileName),
                                     reinterpret_cast<ACL*>(acl.data()));
    if (first == 0) first = error;
  }
  tree.Release(relative);
  if (const DWORD error = tree.Open(relative, entry)) return first != 0 ? first : error;
  std::vector<uint8_t> own;
  const DWORD error = GiveInherited(entry, parent, own);
  return first != 0 ? first : error;
}

}  // namespace

DWORD InheritedAcl(const ACL* parent, bool container, PSID owner, PSID group,
                   std::vector<uint8_t>& out) {
  out.clear();
  std::vector<Ace> aces;
  for (DWORD i = 0; parent != nullptr && i < parent->AceCount; ++i) {
    void* ace = nullptr;
    if (!::GetAce(const_cast<ACL*>(parent), i, &ace)) return ::GetLastError();
    Inherit(static_cast<const ACE_HEADER*>(ace), container, owner, group, aces);
  }
  if (aces.empty()) return 0;
  size_t size = sizeof(ACL);
  for (const Ace& ace : aces) size += ace.size();
  out.assign(size, 0);
  ACL* acl = reinterpret_cast<ACL*>(out.data());
  if (!::InitializeAcl(acl, static_cast<DWORD>(size), ACL_REVISION)) return ::GetLastError();
  for (const Ace& ace : aces) {
    if (!::AddAce(acl, ACL_REVISION, MAXDWORD, const_cast<uint8_t*>(ace.data()),
                  static_cast<DWORD>(ace.size()))) {
      return ::GetLastError();
    }
  }
  return 0;
}

DWORD ReadDacl(HANDLE folder, std::vector<uint8_t>& out, bool& present) {
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (const DWORD error = ::GetSecurityInfo(folder, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                            nullptr, nullptr, &dacl, nullptr, &sd)) {
    return error;
  }
  const UniqueLocal owned(sd);
  present = dacl != nullptr;
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(dacl);
  if (present) out.assign(bytes, bytes + dacl->AclSize);
  return 0;
}

DWORD GiveInheritedDacl(const CHeldFile& entry, const ACL* destination) {
  std::vector<uint8_t> acl;
  return GiveInherited(entry, destination, acl);
}

DWORD InheritFrom(CHeldTree& tree, const std::wstring& relative, const ACL* destination) {
  tree.Release(relative);
  return InheritBelow(tree, relative, destination);
}
