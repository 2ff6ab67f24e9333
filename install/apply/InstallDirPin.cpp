/*
 * Records which folder the install path led to and whether it held something of the client's, then
 * tells later whether that path still leads there. Pin must succeed first, since StillSame opens
 * the path afresh and compares its volume and file id with those of the folder still held. Both
 * log what they find.
 */
#include "install/apply/InstallDirPin.h"

#include "base/FormatString.h"
#include "base/RunLog.h"
#include "base/TextEncoding.h"

namespace {

// Whether the held folder holds an entry named `name`.
bool Holds(const CHeldFile& folder, const std::wstring& name) {
  // An entry that cannot be opened, for whatever reason, counts as not there; a folder of that
  // name counts as there.
  CHeldFile entry;
  return !name.empty() &&
         OpenEntry(folder, name, FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, entry) == 0 &&
         entry.kind() != HeldKind::kMissing;
}

// Zero-padded hex: volume 0x1a2b with id 0x3c gives "volume 00001a2b, file id 000000000000003c".
std::wstring IdentityText(const FileIdentity& identity) {
  return AnsiToWideString(FormatString("volume %08lx, file id %016llx",
                                       static_cast<unsigned long>(identity.volume),
                                       static_cast<unsigned long long>(identity.id)));
}

}  // namespace

DWORD CInstallDirPin::Pin(const std::wstring& installDir, const std::wstring& clientExe,
                          const std::wstring& reserved) {
  dir_ = installDir;
  clientExe_ = clientExe;
  if (const DWORD error = HoldFolder(installDir, held_)) {
    RunLog::Line(L"install directory could not be pinned: " + installDir);
    return error;
  }
  // False for a folder holding neither, such as an empty one; StillSame then judges by identity
  // alone.
  owned_ = Holds(held_, clientExe) || Holds(held_, reserved);
  RunLog::Line(L"install directory pinned: " + PlainPath(held_.path()) + L" (" +
               IdentityText(held_.identity()) + L")");
  return 0;
}

bool CInstallDirPin::StillSame(const wchar_t* when, const std::wstring& reserved,
                               std::wstring& path) const {
  // Names the directory itself unless the contents check below fails.
  path = dir_;
  CHeldFile now;
  if (HoldFolder(dir_, now) != 0 || now.identity() != held_.identity()) {
    RunLog::Line(std::wstring(L"install directory ") + when + L": no longer the pinned one (" +
                 (now.kind() == HeldKind::kFolder
                      ? PlainPath(now.path()) + L", " + IdentityText(now.identity())
                      : std::wstring(L"gone")) +
                 L")");
    return false;
  }
  // The client's program, or what an interrupted update left, says it is the client's own.
  if (!owned_ || Holds(now, clientExe_) || Holds(now, reserved)) return true;
  path = dir_ + L"\\" + clientExe_;
  RunLog::Line(std::wstring(L"install directory ") + when + L": holds neither " + clientExe_ +
               L" nor " + reserved);
  return false;
}
