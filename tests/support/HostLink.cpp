#include "tests/support/HostLink.h"

#include <windows.h>

#include "base/HeldFile.h"

namespace testfiles {
namespace {

// Wine's own export that names the host file of a Windows path; it allocates on the process
// heap. Empty outside Wine.
std::string UnixPath(const std::wstring& path) {
  using ToUnix = char*(__cdecl*)(const wchar_t*);
  const auto toUnix = reinterpret_cast<ToUnix>(reinterpret_cast<void (*)()>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  char* unix = toUnix ? toUnix(path.c_str()) : nullptr;
  if (!unix) return std::string();
  std::string result = unix;
  HeapFree(GetProcessHeap(), 0, unix);
  return result;
}

std::wstring Widened(const std::string& text) {
  std::wstring wide(text.size(), L'\0');
  const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                         &wide[0], static_cast<int>(wide.size()));
  wide.resize(length > 0 ? length : 0);
  return wide;
}

bool Listed(const std::wstring& path) {
  WIN32_FIND_DATAW found;
  const HANDLE listed = FindFirstFileW(path.c_str(), &found);
  if (listed == INVALID_HANDLE_VALUE) return false;
  FindClose(listed);
  return true;
}

// Waits up to 10 s for `path` to be listed (or gone); the handle Wine returns for a host
// program does not wait for it.
bool AwaitListed(const std::wstring& path, bool listed) {
  for (int tries = 0; tries < 1000; ++tries) {
    if (Listed(path) == listed) return true;
    Sleep(10);
  }
  return false;
}

// Waits up to 10 s for `link` to be a link, judged as the updater judges it.
bool AwaitLink(const std::wstring& link) {
  for (int tries = 0; tries < 1000; ++tries) {
    CHeldFile entry;
    if (OpenAt(link, FILE_READ_ATTRIBUTES | SYNCHRONIZE,
               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, entry) == kErrorLinkInPath) {
      return true;
    }
    Sleep(10);
  }
  return false;
}

// Runs the host program `program` (e.g. "/bin/ln") with `arguments`; Wine starts a host program
// named by its path on drive Z:, the host's root.
bool RunHostProgram(const std::wstring& program, const std::wstring& arguments) {
  std::wstring windowsPath = L"Z:" + program;
  for (wchar_t& c : windowsPath) {
    if (c == L'/') c = L'\\';
  }
  std::wstring command = program + L" " + arguments;
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started = {};
  if (!CreateProcessW(windowsPath.c_str(), &command[0], nullptr, nullptr, FALSE, CREATE_NO_WINDOW,
                      nullptr, nullptr, &startup, &started)) {
    return false;
  }
  CloseHandle(started.hProcess);
  CloseHandle(started.hThread);
  return true;
}

std::wstring Quoted(const std::wstring& path) { return L"\"" + Widened(UnixPath(path)) + L"\""; }

}  // namespace

bool MakeHostLink(const std::wstring& link, const std::wstring& target) {
  if (UnixPath(link).empty() || UnixPath(target).empty()) return false;
  // A host program now and then fails to start while other tests start theirs: tried again.
  // A link that replaces a file is there once the name leads elsewhere, not once it is listed.
  const bool leads = Listed(target);
  for (int tries = 0; tries < 3; ++tries) {
    if (RunHostProgram(L"/bin/ln", L"-sfn " + Quoted(target) + L" " + Quoted(link)) &&
        (leads ? AwaitLink(link) : AwaitListed(link, true))) {
      return true;
    }
    Sleep(100);
  }
  return false;
}

void RemoveHostTree(const std::wstring& folder) {
  if (UnixPath(folder).empty()) return;
  RunHostProgram(L"/bin/rm", L"-rf " + Quoted(folder));
  AwaitListed(folder, false);
}

void RemoveHostLink(const std::wstring& link) {
  if (UnixPath(link).empty()) return;
  RunHostProgram(L"/bin/rm", L"-f " + Quoted(link));
  AwaitListed(link, false);
}

}  // namespace testfiles
