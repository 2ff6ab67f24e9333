#include "base/HeldCreate.h"

#include <winternl.h>

namespace {

using NtCreateFileCall = NTSTATUS(NTAPI*)(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES,
                                          PIO_STATUS_BLOCK, PLARGE_INTEGER, ULONG, ULONG, ULONG,
                                          ULONG, PVOID, ULONG);
using StatusToErrorCall = ULONG(NTAPI*)(NTSTATUS);

// ntdll is in every process from its start; its calls are looked up, not imported, so the
// program's import table keeps to the documented Win32 DLLs.
struct NtCalls {
  NtCreateFileCall create = nullptr;
  StatusToErrorCall toError = nullptr;
  NtCalls() {
    const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    if (ntdll == nullptr) return;
    create = reinterpret_cast<NtCreateFileCall>(
        reinterpret_cast<void*>(::GetProcAddress(ntdll, "NtCreateFile")));
    toError = reinterpret_cast<StatusToErrorCall>(
        reinterpret_cast<void*>(::GetProcAddress(ntdll, "RtlNtStatusToDosError")));
  }
};

const NtCalls& Calls() {
  static const NtCalls calls;
  return calls;
}

bool IsOneComponent(const std::wstring& name) {
  return !name.empty() && name.size() < 0x7FFF && name.find_first_of(L"\\/") == std::wstring::npos;
}

DWORD CreateIn(HANDLE folder, const std::wstring& name, DWORD access, DWORD attributes, DWORD share,
               DWORD disposition, DWORD options, UniqueFile& out) {
  out.reset();
  if (!IsOneComponent(name)) return ERROR_INVALID_NAME;
  const NtCalls& calls = Calls();
  if (calls.create == nullptr || calls.toError == nullptr) return ERROR_PROC_NOT_FOUND;
  UNICODE_STRING text;
  text.Buffer = const_cast<wchar_t*>(name.c_str());
  text.Length = text.MaximumLength = static_cast<USHORT>(name.size() * sizeof(wchar_t));
  OBJECT_ATTRIBUTES object;
  InitializeObjectAttributes(&object, &text, OBJ_CASE_INSENSITIVE, folder, nullptr);
  IO_STATUS_BLOCK io = {};
  HANDLE handle = INVALID_HANDLE_VALUE;
  const NTSTATUS status = calls.create(
      &handle, access | SYNCHRONIZE, &object, &io, nullptr, attributes, share, disposition,
      options | FILE_SYNCHRONOUS_IO_NONALERT | FILE_OPEN_REPARSE_POINT, nullptr, 0);
  if (status < 0) return calls.toError(status);
  out.reset(handle);
  return 0;
}

}  // namespace

DWORD CreateNewFileIn(HANDLE folder, const std::wstring& name, DWORD attributes, UniqueFile& out) {
  return CreateIn(folder, name,
                  GENERIC_WRITE | DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                  attributes == 0 ? FILE_ATTRIBUTE_NORMAL : attributes, 0, FILE_CREATE,
                  FILE_NON_DIRECTORY_FILE, out);
}

DWORD CreateNewFolderIn(HANDLE folder, const std::wstring& name, UniqueFile& out) {
  return CreateIn(folder, name, kHeldFolderAccess, FILE_ATTRIBUTE_NORMAL, kHeldFolderShare,
                  FILE_CREATE, FILE_DIRECTORY_FILE, out);
}

DWORD OpenNameIn(HANDLE folder, const std::wstring& name, DWORD access, DWORD share,
                 UniqueFile& out) {
  const DWORD error = CreateIn(folder, name, access, 0, share, FILE_OPEN, 0, out);
  // The NT call tells a missing name in the held folder as a missing object.
  return error == ERROR_PATH_NOT_FOUND ? ERROR_FILE_NOT_FOUND : error;
}

DWORD OpenPlainNameIn(HANDLE folder, const std::wstring& name, DWORD access, DWORD share,
                      UniqueFile& out) {
  const std::wstring expected = FinalPathOf(folder) + L"\\" + name;
  DWORD error = OpenNameIn(folder, name, access | FILE_READ_ATTRIBUTES, share, out);
  if (error == ERROR_FILE_NOT_FOUND) {
    // Listed but not there to open: a link whose target is gone.
    return ::GetFileAttributesW(expected.c_str()) == INVALID_FILE_ATTRIBUTES ? error
                                                                             : kErrorLinkInPath;
  }
  if (error != 0) return error;
  FILE_BASIC_INFO basic;
  const std::wstring found = FinalPathOf(out.get());
  if (!::GetFileInformationByHandleEx(out.get(), FileBasicInfo, &basic, sizeof basic)) {
    error = ::GetLastError();
  } else if ((basic.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) || found.empty() ||
             ::CompareStringOrdinal(found.c_str(), static_cast<int>(found.size()), expected.c_str(),
                                    static_cast<int>(expected.size()), TRUE) != CSTR_EQUAL) {
    error = kErrorLinkInPath;
  }
  if (error != 0) out.reset();
  return error;
}

DWORD IdentityOf(HANDLE handle, FileIdentity& out) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(handle, &info)) return ::GetLastError();
  out = {info.dwVolumeSerialNumber,
         (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
  return 0;
}
