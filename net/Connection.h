// One host and port: the WinHTTP connect handle, and for queued tasks their queue and the up to
// five threads that run them, fed through an I/O completion port.
#pragma once

#include "base/SectionLock.h"
#include "base/UniqueHandle.h"
#include "net/HttpHandle.h"
#include "net/RequestTask.h"

#include <concurrentqueue.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

class CHttpSession;

class CConnection : public CHttpHandle {
 public:
  // Most threads one connection runs at a time.
  static constexpr size_t kMaxThreads = 5;

  CConnection();
  // Ends the threads once their queued tasks have run, then closes the connect handle.
  ~CConnection() override;

  // Connects to `host`:`port` through `session`. Answers 0 or the error code.
  [[nodiscard]] uint32_t Connect(CHttpSession& session, const wchar_t* host, uint16_t port);

  // Queues a copy of the task and wakes a thread for it, starting one more when every thread
  // is busy and there are fewer than five. A closing connection drops the task.
  void Enqueue(stRequestTask* task);

  const std::wstring& Host() const { return m_strHost; }
  // The session the connection was made with (not owned).
  HINTERNET SessionHandle() const { return m_hSession; }
  uint16_t Port() const { return m_nPort; }
  // Threads working through the queue right now.
  long ActiveCount() const { return m_nActive.load(); }
  // True when no task is queued or running: closing the connection then waits for no transfer.
  bool IsIdle() const { return m_nActive.load() == 0 && m_nUnfinished.load() == 0; }
  // Threads started so far (they stay until the connection closes).
  size_t ThreadCount();

 private:
  static unsigned __stdcall ThreadProc(void* self);
  void Serve();
  void RunTask(stRequestTask& task);

  std::wstring m_strHost;
  uint16_t m_nPort = 0;
  HINTERNET m_hSession = nullptr;
  std::atomic<bool> m_bClosing{false};
  std::atomic<long> m_nActive{0};
  // Tasks queued and not yet ended.
  std::atomic<long> m_nUnfinished{0};
  UniqueKernelHandle m_hPort;
  CriticalSection m_threadLock;
  std::vector<UniqueKernelHandle> m_threads;
  moodycamel::ConcurrentQueue<stRequestTask> m_tasks;
};
