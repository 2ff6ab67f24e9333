/*
 * Merges the role's defaults, the options file and the command line into one Options, then acts on
 * it in a fixed order: window, block, child processes, trace, message loop. The window comes first
 * because the record carries its handle; the trace comes last because it reports the process ids
 * of the children. RunSample holds the block's handle in a local, so the section outlives the
 * loop. A child runs through the same code with its options cut down.
 */
#include "samples/SampleProcess.h"

#include <windows.h>
#include <shellapi.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "base/ProcessRecord.h"
#include "base/ProgramPath.h"
#include "base/TextEncoding.h"
#include "base/UniqueHandle.h"

namespace {

// Room for the count and the ten records of the longest list.
constexpr DWORD kBlockSize = sizeof(uint32_t) + 10 * sizeof(ProcessRecord);
// The blanks on both sides are part of the match. The switch is looked for in the raw command line
// only, so a --spawn line in the options file does nothing.
constexpr wchar_t kSpawnSwitch[] = L" --spawn ";

struct Options {
  std::wstring block;
  std::wstring record;
  std::wstring version;
  bool startChild = true;
  bool isChild = false;
  std::wstring spawn;
};

// A prefix match: "--block=abc" with key "--block=" gives "abc", and a bare "--block=" gives an
// empty value. Without a match, value keeps what an earlier source put there.
bool TakeValue(const std::wstring& arg, const wchar_t* key, std::wstring& value) {
  const size_t length = wcslen(key);
  if (arg.compare(0, length, key) != 0) return false;
  value = arg.substr(length);
  return true;
}

// Unknown arguments are kept only in the trace: a test can hand the client any parameters.
void ApplySwitch(const std::wstring& arg, Options& options) {
  if (TakeValue(arg, L"--block=", options.block) || TakeValue(arg, L"--record=", options.record) ||
      TakeValue(arg, L"--version=", options.version)) {
    return;
  }
  if (arg == L"--no-child") options.startChild = false;
  if (arg == L"--child") options.isChild = true;
}

}  // namespace

bool ReadUtf8Lines(const std::wstring& path, std::vector<std::wstring>& lines) {
  // Others may rename or delete the file during the read, but opening fails while someone holds it
  // open for writing.
  UniqueFile file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return false;
  std::string bytes;
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(file.get(), buffer, sizeof buffer, &got, nullptr) && got != 0) {
    bytes.append(buffer, got);
  }
  std::wstring text;
  if (!Utf8ToWide(bytes, text)) return false;
  lines.clear();
  size_t start = 0;
  while (start < text.size()) {
    // Either character ends a line, so CR LF leaves an empty piece that the next check drops:
    // "a\r\nb" is cut at 1, then at 2 with nothing between, and "b" runs to the end of the text.
    size_t end = text.find_first_of(L"\r\n", start);
    if (end == std::wstring::npos) end = text.size();
    if (end > start) lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return true;
}

namespace {

// What follows the program's name, the way the C runtime splits it off.
std::wstring ArgumentsOf(const std::wstring& commandLine) {
  size_t i = 0;
  if (!commandLine.empty() && commandLine[0] == L'"') {
    // A quoted name ends at its closing quote, blanks included; without that quote the whole line
    // counts as the name and no arguments remain.
    const size_t close = commandLine.find(L'"', 1);
    i = close == std::wstring::npos ? commandLine.size() : close + 1;
  } else {
    while (i < commandLine.size() && commandLine[i] != L' ' && commandLine[i] != L'\t') ++i;
  }
  while (i < commandLine.size() && (commandLine[i] == L' ' || commandLine[i] == L'\t')) ++i;
  return commandLine.substr(i);
}

// The order of the sources is their precedence, since each one overwrites the fields set before
// it.
Options ReadOptions(const SampleRole& role, const std::wstring& exePath) {
  Options options;
  options.block = role.blockName;
  options.record = role.defaultRecord;
  options.version = role.version;
  std::vector<std::wstring> lines;
  if (ReadUtf8Lines(exePath + L".options", lines)) {
    for (const std::wstring& line : lines) ApplySwitch(line, options);
  }

  std::wstring own = GetCommandLineW();
  // Cut off before parsing, so that switches meant for the spawned program don't change this one:
  // "x.exe --no-child --spawn y.exe --record=none" leaves "x.exe --no-child" here and hands "y.exe
  // --record=none" on.
  const size_t spawnAt = own.find(kSpawnSwitch);
  if (spawnAt != std::wstring::npos) {
    options.spawn = own.substr(spawnAt + wcslen(kSpawnSwitch));
    own.resize(spawnAt);
  }
  int count = 0;
  if (LPWSTR* args = CommandLineToArgvW(own.c_str(), &count)) {
    for (int i = 1; i < count; ++i) ApplySwitch(args[i], options);
    LocalFree(args);
  }
  // Settled after all switches, so that --child wins wherever it stands. The child reads the same
  // options file as its parent; without this it would announce itself too and start a child of its
  // own, without end.
  if (options.isChild) {
    options.record = L"none";
    options.startChild = false;
    options.spawn.clear();
  }
  return options;
}

LRESULT CALLBACK SampleWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  // WM_CLOSE makes DefWindowProcW destroy the window; the quit message posted here then ends
  // RunSample's loop.
  if (message == WM_DESTROY) PostQuitMessage(0);
  return DefWindowProcW(window, message, wParam, lParam);
}

// A message-only window: the handle the record carries, and a way to close the sample politely.
HWND CreateSampleWindow() {
  WNDCLASSW windowClass = {};
  windowClass.lpfnWndProc = SampleWindowProc;
  windowClass.hInstance = GetModuleHandleW(nullptr);
  windowClass.lpszClassName = L"KivaroSampleWindow";
  RegisterClassW(&windowClass);
  return CreateWindowExW(0, windowClass.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                         windowClass.hInstance, nullptr);
}

// The block stays as long as the returned handle: the process's whole life.
UniqueKernelHandle Announce(const Options& options, HWND window) {
  if (options.record == L"none") return {};
  UniqueKernelHandle mapping(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                                kBlockSize, options.block.c_str()));
  if (!mapping) return {};
  // Only needed for writing. The open mapping handle keeps the section and its contents after the
  // view goes.
  UniqueMappedView view(MapViewOfFile(mapping.get(), FILE_MAP_WRITE, 0, 0, kBlockSize));
  if (!view) return {};
  auto* block = static_cast<unsigned char*>(view.get());
  // This alone makes the "empty" form: a count of 0 and no records.
  std::memset(block, 0, kBlockSize);
  const ProcessRecord self = {GetCurrentProcessId(), GetTickCount(),
                              static_cast<uint32_t>(reinterpret_cast<uintptr_t>(window))};
  if (options.record == L"single") {
    std::memcpy(block, &self, sizeof self);
  } else if (options.record == L"list") {
    // An empty slot first, as a client whose first instance has gone leaves it.
    const uint32_t count = 2;
    std::memcpy(block, &count, sizeof count);
    std::memcpy(block + sizeof count + sizeof(ProcessRecord), &self, sizeof self);
  }
  return mapping;
}

// Takes a copy because CreateProcessW may write into the command line it is given. Returns 0 on
// failure, which the trace then shows.
DWORD StartProcess(std::wstring commandLine) {
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info = {};
  if (!CreateProcessW(nullptr, &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &info)) {
    return 0;
  }
  const UniqueKernelHandle thread(info.hThread);
  const UniqueKernelHandle process(info.hProcess);
  return info.dwProcessId;
}

// Written under another name and renamed, so that a reader never sees half of it.
void WriteTrace(const std::wstring& path, const std::wstring& text) {
  std::string bytes;
  if (!WideToUtf8(text, bytes)) return;
  const std::wstring temporary = path + L".tmp";
  UniqueFile file(CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return;
  DWORD written = 0;
  const bool complete =
      WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
      written == bytes.size();
  // The file was opened without sharing, so the rename would fail while this handle is open.
  file.reset();
  if (complete) MoveFileExW(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING);
}

}  // namespace

int RunSample(const SampleRole& role) {
  const std::wstring exePath = OwnProgramPath();
  const Options options = ReadOptions(role, exePath);
  const HWND window = CreateSampleWindow();
  const UniqueKernelHandle block = Announce(options, window);
  const DWORD child = options.startChild ? StartProcess(L"\"" + exePath + L"\" --child") : 0;
  const DWORD spawned = options.spawn.empty() ? 0 : StartProcess(options.spawn);

  std::wstring trace;
  trace += L"role=" + std::wstring(role.name) + L"\r\n";
  trace += L"pid=" + std::to_wstring(GetCurrentProcessId()) + L"\r\n";
  trace += L"version=" + options.version + L"\r\n";
  trace += L"block=" + options.block + L"\r\n";
  trace += L"record=" + options.record + L"\r\n";
  trace += L"child=" + std::to_wstring(child) + L"\r\n";
  trace += L"spawned=" + std::to_wstring(spawned) + L"\r\n";
  // Read afresh, so it still holds the --spawn part that ReadOptions cut from its own copy.
  trace += L"arguments=" + ArgumentsOf(GetCommandLineW()) + L"\r\n";
  WriteTrace(exePath + (options.isChild ? L".child.started.txt" : L".started.txt"), trace);

  // Idle until ended: the message loop sleeps in GetMessage.
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) DispatchMessageW(&message);
  return 0;
}
