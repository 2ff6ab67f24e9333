/*
 * Plays the reading side of the OutputDebugString protocol. The constructor sets up the shared
 * objects and starts a thread that copies one message at a time out of the buffer, keeps those of
 * the wanted process and hands the buffer back. Lines() reads the same list under linesLock_.
 */
#include "tests/support/DebugOutputCapture.h"

DebugOutputCapture::DebugOutputCapture(DWORD pid) : pid_(pid != 0 ? pid : GetCurrentProcessId()) {
  mutex_ = CreateMutexW(nullptr, FALSE, L"DBWinMutex");
  bufferReady_ = CreateEventW(nullptr, FALSE, FALSE, L"DBWIN_BUFFER_READY");
  // Has to be read before the next Create call, which sets the last error anew.
  const bool taken = GetLastError() == ERROR_ALREADY_EXISTS;
  dataReady_ = CreateEventW(nullptr, FALSE, FALSE, L"DBWIN_DATA_READY");
  mapping_ =
      CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, L"DBWIN_BUFFER");
  if (taken || mutex_ == nullptr || bufferReady_ == nullptr || dataReady_ == nullptr ||
      mapping_ == nullptr) {
    return;
  }
  view_ = static_cast<const char*>(MapViewOfFile(mapping_, FILE_MAP_READ, 0, 0, 4096));
  if (view_ == nullptr) return;
  listening_ = true;
  thread_ = std::thread([this] { Run(); });
}

DebugOutputCapture::~DebugOutputCapture() {
  stop_ = true;
  // The thread reads view_ and waits on the handles, so it must end before they are released.
  if (thread_.joinable()) thread_.join();
  if (view_ != nullptr) UnmapViewOfFile(view_);
  for (HANDLE h : {mapping_, dataReady_, bufferReady_, mutex_}) {
    if (h != nullptr) CloseHandle(h);
  }
}

void DebugOutputCapture::Run() {
  SetEvent(bufferReady_);
  while (!stop_) {
    // The 50 ms limit lets the loop notice stop_ when nobody writes.
    if (WaitForSingleObject(dataReady_, 50) != WAIT_OBJECT_0) continue;
    DWORD writer = 0;
    memcpy(&writer, view_, sizeof(writer));
    // The text follows the writer's process id and is NUL-terminated within the 4 KB page.
    std::string text(view_ + sizeof(DWORD), strnlen(view_ + sizeof(DWORD), 4096 - sizeof(DWORD)));
    if (writer == pid_) {
      std::lock_guard<std::mutex> lock(linesLock_);
      lines_.push_back(text);
      markerSeen_.notify_all();
    }
    // Signalled for other processes' messages too, or their writers would be held up. The text is
    // already copied, as the next writer may overwrite the buffer at once.
    SetEvent(bufferReady_);
  }
}

std::vector<std::string> DebugOutputCapture::Lines() {
  // The writers take turns on one buffer, so once this marker has arrived every text written
  // before it has arrived too.
  const std::string marker = "\x01marker " + std::to_string(++markers_) + "\x01";
  // The counter makes each marker new, so one left in lines_ by an earlier call cannot end the
  // wait. For another process no marker is sent and the wait lasts its full 10 s.
  if (listening_ && pid_ == GetCurrentProcessId()) OutputDebugStringA(marker.c_str());
  std::unique_lock<std::mutex> lock(linesLock_);
  markerSeen_.wait_for(lock, std::chrono::seconds(10), [&] {
    for (const auto& line : lines_) {
      if (line == marker) return true;
    }
    return false;
  });
  std::vector<std::string> lines;
  for (const auto& line : lines_) {
    if (line.empty() || line[0] != '\x01') lines.push_back(line);
  }
  return lines;
}
