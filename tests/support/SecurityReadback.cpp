/*
 * Reads DACLs back as SDDL text and tries out what the process may do in a folder. DaclOf and
 * Normalized both end in DaclText, so the DACL on disk and the expected one are spelled by the
 * same system call and can be compared as strings. KeepsDacls uses that pair on a probe folder to
 * find out whether such comparisons mean anything on this volume. Failures come back as marker
 * texts in angle brackets, which then show up in a failed comparison.
 */
#include "tests/support/SecurityReadback.h"

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

namespace security {
namespace {

std::string Utf8Of(const wchar_t* text) {
  // A length of -1 makes the count include the closing null: "D:P" gives 4, and the string gets 3
  // characters. A failed conversion gives 0 and an empty string.
  const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string utf8(size > 0 ? size - 1 : 0, '\0');
  if (size > 1) WideCharToMultiByte(CP_UTF8, 0, text, -1, &utf8[0], size, nullptr, nullptr);
  return utf8;
}

std::string DaclText(PSECURITY_DESCRIPTOR sd) {
  LPWSTR text = nullptr;
  // Only the DACL is asked for, so owner, group and audit entries do not appear in the text and
  // cannot make two results differ.
  if (!ConvertSecurityDescriptorToStringSecurityDescriptorW(
          sd, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text, nullptr)) {
    return "<unreadable>";
  }
  const std::string dacl = Utf8Of(text);
  LocalFree(text);
  return dacl;
}

}  // namespace

std::string DaclOf(const std::wstring& path) {
  // READ_CONTROL is the right to read the descriptor and asks for no access to the contents.
  // FILE_FLAG_BACKUP_SEMANTICS is needed to open a folder, and the full sharing lets the open
  // succeed beside others that share less strictly.
  HANDLE handle = CreateFileW(path.c_str(), READ_CONTROL,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return "<unreadable>";
  PSECURITY_DESCRIPTOR sd = nullptr;
  const DWORD error = GetSecurityInfo(handle, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                      nullptr, nullptr, nullptr, &sd);
  // The descriptor is a copy of its own in memory, so the handle can go first; the copy is
  // released with LocalFree.
  CloseHandle(handle);
  if (error != 0) return "<unreadable>";
  const std::string dacl = DaclText(sd);
  LocalFree(sd);
  return dacl;
}

std::string Normalized(const std::wstring& sddl) {
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &sd,
                                                            nullptr)) {
    // Differs from DaclOf's marker, so expected text that does not parse cannot match a file that
    // could not be opened.
    return "<not SDDL>";
  }
  const std::string dacl = DaclText(sd);
  LocalFree(sd);
  return dacl;
}

std::wstring ProcessUserSid() {
  HANDLE token = nullptr;
  // Holds the TOKEN_USER and, behind it, the SID it points to. A SID takes at most 68 bytes, so
  // 256 are enough.
  BYTE buffer[256];
  DWORD size = 0;
  LPWSTR text = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return L"";
  // The SID points into `buffer`, so it is turned into text while that is in scope. `text` is set
  // only when both calls succeed.
  const bool read = GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size) &&
                    ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, &text);
  CloseHandle(token);
  if (!read) return L"";
  std::wstring user = text;
  LocalFree(text);
  return user;
}

bool KeepsDacls(const std::wstring& folder) {
  // Protected from inheritance, with full access for Administrators and SYSTEM, passed on to files
  // and subfolders. A volume that makes DACLs up would not return exactly this.
  const wchar_t kWritten[] = L"D:P(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)";
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(kWritten, SDDL_REVISION_1, &sd,
                                                            nullptr)) {
    return false;
  }
  SECURITY_ATTRIBUTES attributes = {sizeof attributes, sd, FALSE};
  const std::wstring probe = folder + L"\\dacl-probe";
  const bool made = CreateDirectoryW(probe.c_str(), &attributes) != FALSE;
  // CreateDirectoryW has already applied the descriptor, so it can be freed before the result is
  // read back.
  LocalFree(sd);
  // A probe that could not be made counts as not kept. The comparison has to come before the
  // folder is removed.
  const bool kept = made && DaclOf(probe) == Normalized(kWritten);
  RemoveDirectoryW(probe.c_str());
  return kept;
}

// Runs the steps in order on probe names and adds one phrase for each that fails, such as "rename
// a file; ".
std::string Shortfalls(const std::wstring& folder) {
  std::string missing;
  const std::wstring file = folder + L"\\shortfall-probe.txt";
  const std::wstring renamed = folder + L"\\shortfall-probe.renamed";
  const std::wstring subfolder = folder + L"\\shortfall-probe";
  HANDLE handle = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  DWORD written = 0;
  // Without the file the later file steps have nothing to work on, so the list ends here.
  // CREATE_NEW also fails when a probe file is left over from before.
  if (handle == INVALID_HANDLE_VALUE) return "make a file";
  if (!WriteFile(handle, "x", 1, &written, nullptr) || written != 1) missing += "write a file; ";
  // The file was opened without sharing, so it must be closed before it can be renamed or deleted.
  CloseHandle(handle);
  if (!MoveFileExW(file.c_str(), renamed.c_str(), 0)) missing += "rename a file; ";
  // Tries both names, so a failed rename is not reported a second time as a failed delete.
  if (!DeleteFileW(renamed.c_str()) && !DeleteFileW(file.c_str())) missing += "delete a file; ";
  if (!CreateDirectoryW(subfolder.c_str(), nullptr)) {
    missing += "make a folder; ";
  } else if (!RemoveDirectoryW(subfolder.c_str())) {
    missing += "remove a folder; ";
  }
  return missing;
}

}  // namespace security
