#include "base/HeldFile.h"

#include <vector>

namespace {

bool SameName(const std::wstring& a, const std::wstring& b) {
  return ::CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(),
                                static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

// The final path of an open handle; empty when it has none.
std::wstring FinalPath(HANDLE handle) {
  std::vector<wchar_t> buffer(MAX_PATH + 1);
  for (;;) {
    const DWORD length =
        ::GetFinalPathNameByHandleW(handle, buffer.data(), static_cast<DWORD>(buffer.size()),
                                    FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0) return std::wstring();
    if (length < buffer.size()) return std::wstring(buffer.data(), length);
    buffer.resize(length + 1);
  }
}

bool IsAbsent(DWORD error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

}  // namespace

void CHeldFile::Close() {
  handle_.reset();
  kind_ = HeldKind::kMissing;
  path_.clear();
  identity_ = FileIdentity();
  links_ = 0;
}

HANDLE CHeldFile::Release() {
  const HANDLE handle = handle_.release();
  Close();
  return handle;
}

DWORD CHeldFile::Open(const std::wstring& path, DWORD access, DWORD share,
                      const std::wstring& expected) {
  Close();
  // Without an expected path this is the start of a walk, taken where a link leads.
  const DWORD flags =
      FILE_FLAG_BACKUP_SEMANTICS | (expected.empty() ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
  handle_.reset(::CreateFileW(path.c_str(), access, share, nullptr, OPEN_EXISTING, flags, nullptr));
  if (!handle_) return ::GetLastError();
  const DWORD error = Judge(expected);
  if (error != 0) {
    Close();
  } else if (kind_ == HeldKind::kLink) {
    handle_.reset();
  }
  return error;
}

DWORD CHeldFile::Create(const std::wstring& path, DWORD access, DWORD share,
                        const std::wstring& expected) {
  Close();
  handle_.reset(::CreateFileW(path.c_str(), access | DELETE, share, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!handle_) return ::GetLastError();
  DWORD error = Judge(expected);
  if (error == 0 && kind_ == HeldKind::kFile) return 0;
  // Made through a folder that was swapped for a link after it was held: what this made there
  // goes again at once.
  FILE_DISPOSITION_INFO dispose = {TRUE};
  ::SetFileInformationByHandle(handle_.get(), FileDispositionInfo, &dispose, sizeof dispose);
  Close();
  return error != 0 ? error : kErrorLinkInPath;
}

DWORD CHeldFile::Judge(const std::wstring& expected) {
  // Attributes and links alone: the whole BY_HANDLE_FILE_INFORMATION asks for the volume too,
  // which costs Wine more than the open itself.
  FILE_BASIC_INFO basic;
  FILE_STANDARD_INFO standard;
  if (!::GetFileInformationByHandleEx(handle_.get(), FileBasicInfo, &basic, sizeof basic) ||
      !::GetFileInformationByHandleEx(handle_.get(), FileStandardInfo, &standard,
                                      sizeof standard)) {
    return ::GetLastError();
  }
  path_ = FinalPath(handle_.get());
  links_ = standard.NumberOfLinks;
  const DWORD attributes = basic.FileAttributes;
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) || path_.empty() ||
      (!expected.empty() && !SameName(path_, expected))) {
    kind_ = HeldKind::kLink;
  } else {
    kind_ = attributes & FILE_ATTRIBUTE_DIRECTORY ? HeldKind::kFolder : HeldKind::kFile;
  }
  return 0;
}

DWORD CHeldFile::ReadIdentity() {
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(handle_.get(), &info)) return ::GetLastError();
  identity_ = {info.dwVolumeSerialNumber,
               (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
  return 0;
}

DWORD HoldFolder(const std::wstring& path, CHeldFile& out) {
  if (const DWORD error = out.Open(path, kHeldFolderAccess, kHeldFolderShare, std::wstring())) {
    return error;
  }
  if (out.kind() == HeldKind::kFolder) return out.ReadIdentity();
  out.Close();
  return ERROR_DIRECTORY;
}

std::wstring EntryPath(const CHeldFile& folder, const std::wstring& name) {
  return folder.path() + L"\\" + name;
}

std::wstring PlainPath(const std::wstring& finalPath) {
  if (finalPath.compare(0, 8, L"\\\\?\\UNC\\") == 0) return L"\\" + finalPath.substr(7);
  if (finalPath.compare(0, 4, L"\\\\?\\") == 0) return finalPath.substr(4);
  return finalPath;
}

DWORD OpenEntry(const CHeldFile& folder, const std::wstring& name, DWORD access, DWORD share,
                CHeldFile& out) {
  const std::wstring path = EntryPath(folder, name);
  const DWORD error = out.Open(path, access, share, path);
  if (error == 0 && out.kind() == HeldKind::kLink) return kErrorLinkInPath;
  if (!IsAbsent(error)) return error;
  // A name that is listed but cannot be opened is a link whose target is gone: creating anything
  // under that name would create its target.
  WIN32_FIND_DATAW found;
  const HANDLE listed =
      ::FindFirstFileExW(path.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
  if (listed == INVALID_HANDLE_VALUE) return 0;
  ::FindClose(listed);
  return kErrorLinkInPath;
}

DWORD HoldSubfolder(const CHeldFile& parent, const std::wstring& name, CHeldFile& out) {
  DWORD error = OpenEntry(parent, name, kHeldFolderAccess, kHeldFolderShare, out);
  if (error == 0 && out.kind() == HeldKind::kMissing) {
    // Made by name in the held folder; whatever stands there now is judged by the open after.
    ::CreateDirectoryW(EntryPath(parent, name).c_str(), nullptr);
    error = OpenEntry(parent, name, kHeldFolderAccess, kHeldFolderShare, out);
  }
  if (error != 0 || out.kind() == HeldKind::kFolder) return error;
  error = out.kind() == HeldKind::kMissing ? ERROR_PATH_NOT_FOUND : ERROR_DIRECTORY;
  out.Close();
  return error;
}

DWORD OpenAt(const std::wstring& path, DWORD access, DWORD share, CHeldFile& out) {
  out.Close();
  const size_t slash = path.find_last_of(L"\\/");
  if (slash == std::wstring::npos) return ERROR_INVALID_NAME;
  CHeldFile folder;
  const DWORD error = HoldFolder(path.substr(0, slash + 1), folder);
  return error != 0 ? error : OpenEntry(folder, path.substr(slash + 1), access, share, out);
}

namespace {

DWORD RenameByHandle(const CHeldFile& file, const CHeldFile& folder, const std::wstring& name,
                     BOOL replace) {
  // The kernel takes the NT form of a full path: "\??\X:\..." for "\\?\X:\...".
  std::wstring target = EntryPath(folder, name);
  if (target.compare(0, 4, L"\\\\?\\") == 0) target[1] = L'?';
  std::vector<char> buffer(sizeof(FILE_RENAME_INFO) + target.size() * sizeof(wchar_t));
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  info->ReplaceIfExists = replace;
  info->RootDirectory = nullptr;
  info->FileNameLength = static_cast<DWORD>(target.size() * sizeof(wchar_t));
  target.copy(info->FileName, target.size());
  if (::SetFileInformationByHandle(file.handle(), FileRenameInfo, info,
                                   static_cast<DWORD>(buffer.size()))) {
    return 0;
  }
  return ::GetLastError();
}

}  // namespace

DWORD RenameHeld(const CHeldFile& file, const CHeldFile& folder, const std::wstring& name) {
  return RenameByHandle(file, folder, name, FALSE);
}

DWORD ReplaceHeld(const CHeldFile& file, const CHeldFile& folder, const std::wstring& name) {
  return RenameByHandle(file, folder, name, TRUE);
}

DWORD DeleteHeld(CHeldFile& file) {
  FILE_DISPOSITION_INFO dispose = {TRUE};
  if (!::SetFileInformationByHandle(file.handle(), FileDispositionInfo, &dispose, sizeof dispose)) {
    DWORD error = ::GetLastError();
    // A read-only file is deleted once it is writable, as the shell does.
    FILE_BASIC_INFO basic = {};
    if (error != ERROR_ACCESS_DENIED ||
        !::GetFileInformationByHandleEx(file.handle(), FileBasicInfo, &basic, sizeof basic) ||
        !(basic.FileAttributes & FILE_ATTRIBUTE_READONLY)) {
      return error;
    }
    basic.FileAttributes &= ~FILE_ATTRIBUTE_READONLY;
    if (!::SetFileInformationByHandle(file.handle(), FileBasicInfo, &basic, sizeof basic) ||
        !::SetFileInformationByHandle(file.handle(), FileDispositionInfo, &dispose,
                                      sizeof dispose)) {
      return ::GetLastError();
    }
  }
  file.Close();
  return 0;
}

DWORD CreateEntry(const CHeldFile& folder, const std::wstring& name, DWORD access, DWORD share,
                  CHeldFile& out) {
  const std::wstring path = EntryPath(folder, name);
  return out.Create(path, access, share, path);
}

DWORD DeleteEntry(const CHeldFile& folder, const std::wstring& name) {
  CHeldFile entry;
  if (const DWORD error = OpenEntry(
          folder, name, DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES | SYNCHRONIZE,
          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, entry)) {
    return error;
  }
  switch (entry.kind()) {
    case HeldKind::kFile:
      return DeleteHeld(entry);
    case HeldKind::kFolder:
      return ERROR_ACCESS_DENIED;
    default:
      return 0;
  }
}

DWORD ReadWholeEntry(const CHeldFile& folder, const std::wstring& name, uint64_t limit,
                     std::string& bytes) {
  bytes.clear();
  CHeldFile file;
  if (const DWORD error = OpenEntry(folder, name, GENERIC_READ, FILE_SHARE_READ, file)) {
    return error;
  }
  if (file.kind() == HeldKind::kMissing) return ERROR_FILE_NOT_FOUND;
  if (file.kind() != HeldKind::kFile) return ERROR_ACCESS_DENIED;
  LARGE_INTEGER size = {};
  if (!::GetFileSizeEx(file.handle(), &size)) return ::GetLastError();
  if (static_cast<uint64_t>(size.QuadPart) > limit || size.QuadPart > MAXDWORD) {
    return ERROR_FILE_TOO_LARGE;
  }
  bytes.assign(static_cast<size_t>(size.QuadPart), '\0');
  DWORD read = 0;
  if (!bytes.empty() &&
      !::ReadFile(file.handle(), &bytes[0], static_cast<DWORD>(bytes.size()), &read, nullptr)) {
    const DWORD error = ::GetLastError();
    bytes.clear();
    return error;
  }
  if (read != bytes.size()) {
    bytes.clear();
    return ERROR_HANDLE_EOF;
  }
  return 0;
}

DWORD WriteWholeEntry(const CHeldFile& folder, const std::wstring& name,
                      const std::wstring& partial, const std::string& bytes) {
  // Judged before anything is written: a link in the name's place stays as it is.
  CHeldFile existing;
  if (const DWORD error =
          OpenEntry(folder, name, FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, existing)) {
    return error;
  }
  if (existing.kind() == HeldKind::kFolder) return ERROR_ACCESS_DENIED;
  existing.Close();
  if (const DWORD error = DeleteEntry(folder, partial)) return error;
  CHeldFile file;
  if (const DWORD error = CreateEntry(folder, partial, GENERIC_WRITE, 0, file)) return error;
  DWORD written = 0;
  DWORD error = 0;
  if (!::WriteFile(file.handle(), bytes.data(), static_cast<DWORD>(bytes.size()), &written,
                   nullptr) ||
      !::FlushFileBuffers(file.handle())) {
    error = ::GetLastError();
  } else if (written != bytes.size()) {
    error = ERROR_WRITE_FAULT;
  }
  if (error == 0) error = ReplaceHeld(file, folder, name);
  if (error != 0) (void)DeleteHeld(file);
  return error;
}

std::wstring FinalPathOf(HANDLE handle) { return FinalPath(handle); }
