/*
 * Launches the updater, encodes its launch parameter, and finds, reads and clicks its windows from
 * outside the process. UpdaterProcess owns the process and thread handles from Start until it
 * goes, and its id is what the window searches take. Those searches take a fresh snapshot through
 * EnumWindows on each call, so a window must be looked for again after the updater changes its
 * display. Clicks are posted, not sent: they return before the updater has handled them, and a
 * test has to wait for the effect.
 */
#include "tests/support/RealUpdater.h"

#include <cstdint>

#include "base/TextEncoding.h"
#include "tests/support/WindowProbe.h"

namespace realupdater {
namespace {

// A class name can have at most 256 characters, but callers here compare only short ones; a longer
// name would come back cut to 255.
std::wstring ClassOf(HWND window) {
  wchar_t name[256] = {};
  GetClassNameW(window, name, 256);
  return name;
}

// For a window of another process, GetWindowTextW takes the stored caption without sending a
// message, so an updater that has stopped answering does not block the test.
std::wstring TitleOf(HWND window) {
  wchar_t text[256] = {};
  GetWindowTextW(window, text, 256);
  return text;
}

// Carries the filter and the output through the one LPARAM EnumWindows offers. The pointer is to a
// local of WindowsOf, which is enough because EnumWindows returns only after its last callback.
struct Found {
  DWORD processId;
  std::vector<TopWindow>* windows;
};

BOOL CALLBACK CollectWindow(HWND window, LPARAM param) {
  Found* found = reinterpret_cast<Found*>(param);
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  // TRUE goes on to the next window; FALSE would end the whole enumeration at the first window of
  // another process.
  if (owner != found->processId) return TRUE;
  TopWindow top;
  top.handle = window;
  top.className = ClassOf(window);
  top.title = TitleOf(window);
  top.visible = IsWindowVisible(window) != FALSE;
  GetWindowRect(window, &top.rect);
  found->windows->push_back(top);
  return TRUE;
}

}  // namespace

// Takes three bytes at a time as a 24-bit group and cuts it into four 6-bit indexes, highest
// first. Empty input gives empty text.
std::wstring Base64(const std::string& bytes) {
  static const char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::wstring out;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    uint32_t group = static_cast<uint8_t>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) group |= static_cast<uint8_t>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) group |= static_cast<uint8_t>(bytes[i + 2]);
    for (size_t k = 0; k < 4; ++k) {
      // With r bytes left, the first r + 1 characters carry data and the rest are padding. The
      // single byte "M" (0x4D) gives the group 0x4D0000, indexes 19 and 16, and so "TQ==".
      out += k <= bytes.size() - i ? static_cast<wchar_t>(kAlphabet[(group >> (18 - 6 * k)) & 63])
                                   : L'=';
    }
  }
  return out;
}

std::wstring JsonString(const std::wstring& text) {
  std::wstring out = L"\"";
  for (wchar_t c : text) {
    // A backslash goes in front of each quote and backslash, so the path C:\a is written as
    // "C:\\a".
    if (c == L'"' || c == L'\\') out += L'\\';
    out += c;
  }
  return out + L"\"";
}

std::wstring LaunchArgument(const std::wstring& json) { return Base64(WideToAnsiString(json)); }

std::wstring LaunchParameter(const std::wstring& url, const std::wstring& path,
                             const std::wstring& sha256) {
  std::wstring json = L"{\"url\":" + JsonString(url) + L",\"path\":" + JsonString(path);
  // Without a hash the member is left out altogether, not written as an empty string.
  if (!sha256.empty()) json += L",\"sha256\":" + JsonString(sha256);
  return LaunchArgument(json + L"}");
}

UpdaterProcess::~UpdaterProcess() { Terminate(); }

bool UpdaterProcess::Start(const std::wstring& exe, const std::wstring& argument,
                           const std::wstring& workDir, bool suspended) {
  // The quotes keep a path with blanks together as the program's first argument.
  std::wstring commandLine = L"\"" + exe + L"\"";
  if (!argument.empty()) commandLine += L" " + argument;
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info = {};
  // CreateProcessW may write into the command line, so it gets the string's own buffer and not
  // c_str(). No handles are inherited.
  if (!CreateProcessW(exe.c_str(), &commandLine[0], nullptr, nullptr, FALSE,
                      suspended ? CREATE_SUSPENDED : 0, nullptr,
                      workDir.empty() ? nullptr : workDir.c_str(), &startup, &info)) {
    return false;
  }
  // The thread handle is kept because Resume needs it to let a suspended process go.
  thread_.reset(info.hThread);
  process_.reset(info.hProcess);
  id_ = info.dwProcessId;
  return true;
}

bool UpdaterProcess::Resume() {
  // ResumeThread returns the earlier suspend count, or -1 on failure. A thread that was not
  // suspended gives 0, which counts as success here.
  return thread_ && ResumeThread(thread_.get()) != static_cast<DWORD>(-1);
}

bool UpdaterProcess::Running() const {
  // A wait of 0 ms only asks for the state. Unlike the exit code, it cannot mistake a process that
  // ended with 259 for a running one.
  return process_ && WaitForSingleObject(process_.get(), 0) == WAIT_TIMEOUT;
}

bool UpdaterProcess::WaitForEnd(DWORD ms) const {
  return process_ && WaitForSingleObject(process_.get(), ms) == WAIT_OBJECT_0;
}

DWORD UpdaterProcess::ExitCode() const {
  // STILL_ACTIVE (259) is also the answer when no process was started, so call WaitForEnd first to
  // get a meaningful code.
  DWORD code = STILL_ACTIVE;
  if (process_) GetExitCodeProcess(process_.get(), &code);
  return code;
}

void UpdaterProcess::Terminate() {
  if (Running()) {
    TerminateProcess(process_.get(), 1);
    // TerminateProcess only starts the ending. The wait gives the process up to 10 s to be gone,
    // as its exe file cannot be deleted while it runs.
    WaitForSingleObject(process_.get(), 10000);
  }
}

std::vector<TopWindow> WindowsOf(DWORD processId) {
  std::vector<TopWindow> windows;
  Found found = {processId, &windows};
  EnumWindows(CollectWindow, reinterpret_cast<LPARAM>(&found));
  return windows;
}

HWND FindProcessWindow(DWORD processId, const wchar_t* className, const wchar_t* title) {
  for (const TopWindow& window : WindowsOf(processId)) {
    // Hidden windows are passed over, and a null title matches any caption.
    if (window.visible && window.className == className &&
        (title == nullptr || window.title == title)) {
      return window.handle;
    }
  }
  return nullptr;
}

bool WaitForMessageBox(DWORD processId, DWORD timeoutMs, windowprobe::MessageBoxView& view) {
  HWND box = nullptr;
  // The lambda leaves the window it found in `box`, so the test below needs no result from the
  // wait. `view` stays untouched when the time runs out.
  windowprobe::PumpUntil(
      [&] { return (box = FindProcessWindow(processId, kMessageBoxClass)) != nullptr; }, timeoutMs);
  if (box == nullptr) return false;
  // The box's controls come with it, but give its text a moment to be set.
  windowprobe::PumpFor(100);
  view = windowprobe::ReadMessageBox(box);
  return true;
}

void PressOk(HWND box) {
  // A button tells its parent of a click with this same WM_COMMAND, so the dialog closes without
  // the mouse or the focus being involved.
  PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
               reinterpret_cast<LPARAM>(GetDlgItem(box, IDOK)));
}

void PostClick(HWND window, POINT point) {
  const LPARAM at = MAKELPARAM(point.x, point.y);
  // Messages posted from one thread to a window keep their order, so the move arrives before the
  // press. The release carries no MK_LBUTTON because the button is already up by then.
  PostMessageW(window, WM_MOUSEMOVE, 0, at);
  PostMessageW(window, WM_LBUTTONDOWN, MK_LBUTTON, at);
  PostMessageW(window, WM_LBUTTONUP, 0, at);
}

}  // namespace realupdater
