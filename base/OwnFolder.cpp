#include "base/OwnFolder.h"

namespace {

constexpr DWORD kLookAccess = FILE_READ_ATTRIBUTES | SYNCHRONIZE;
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Moves the entry `leaf` of `parent` to the first free "<leaf>.aside<n>", by handle. 0 with
// `to` set, kErrorLinkInPath when it turned into a link meanwhile, or the Win32 error.
DWORD MoveAside(const CHeldFile& parent, const std::wstring& leaf, std::wstring& to) {
  CHeldFile entry;
  if (const DWORD error =
          OpenEntry(parent, leaf, DELETE | FILE_READ_ATTRIBUTES | SYNCHRONIZE, kShareAll, entry)) {
    return error;
  }
  if (entry.kind() == HeldKind::kMissing) return 0;
  for (int n = 1; n <= 100; ++n) {
    const std::wstring name = leaf + L".aside" + (n == 1 ? L"" : std::to_wstring(n));
    CHeldFile taken;
    if (OpenEntry(parent, name, kLookAccess, kShareAll, taken) != 0 ||
        taken.kind() != HeldKind::kMissing) {
      continue;
    }
    // Never replaces: a name taken since the look is passed over.
    const DWORD error = RenameHeld(entry, parent, name);
    if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) continue;
    if (error == 0) to = name;
    return error;
  }
  return ERROR_ALREADY_EXISTS;
}

}  // namespace

DWORD HoldOwnFolder(const CHeldFile& parent, const std::wstring& leaf, FolderRole role,
                    CHeldFile& out, OwnFolderReport& report) {
  report = OwnFolderReport();
  CSecurityDescriptor security;
  report.securityError = OwnFolderSecurity(role, security);
  // Three looks at most: a name made by someone else between the look and the creation is judged
  // again like the first.
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (const DWORD error = OpenEntry(parent, leaf, kHeldFolderAccess, kHeldFolderShare, out)) {
      out.Close();
      return error;
    }
    if (out.kind() == HeldKind::kFolder) {
      bool trusted = false;
      std::wstring owner;
      if (const DWORD error = ReadTrustedOwner(out.handle(), trusted, owner)) {
        report.securityError = error;
        return 0;
      }
      if (trusted) {
        if (!report.made && report.securityError == 0) {
          report.securityError = ProtectHeldFolder(out.handle(), security);
        }
        return 0;
      }
      report.found = L"a folder owned by " + (owner.empty() ? L"nobody" : owner);
    } else if (out.kind() == HeldKind::kFile) {
      report.found = L"a file";
    }
    if (out.kind() != HeldKind::kMissing) {
      out.Close();
      if (const DWORD error = MoveAside(parent, leaf, report.movedAside)) return error;
    }
    if (::CreateDirectoryW(EntryPath(parent, leaf).c_str(), security.attributes())) {
      report.made = true;
    } else if (::GetLastError() != ERROR_ALREADY_EXISTS) {
      return ::GetLastError();
    }
  }
  // Taken every time: whatever keeps replacing it is not to be trusted with it.
  out.Close();
  return ERROR_ALREADY_EXISTS;
}

std::wstring OwnFolderLogLine(const wchar_t* what, const std::wstring& path,
                              const OwnFolderReport& report) {
  std::wstring line;
  if (!report.movedAside.empty()) {
    line = std::wstring(what) + L": " + path + L" was " + report.found + L": moved aside to " +
           report.movedAside;
  } else if (report.made) {
    line = std::wstring(what) + L": " + path + L" made with its own DACL";
  }
  if (report.securityError != 0) {
    line += (line.empty() ? std::wstring(what) + L": " + path : L";") +
            L" its owner or DACL is left as it is (Win32 error " +
            std::to_wstring(report.securityError) + L")";
  }
  return line;
}
