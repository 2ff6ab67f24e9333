#include "net/Connection.h"

#include "net/HttpRequest.h"
#include "net/TaskUrl.h"

#include <process.h>

namespace {

// Completion-port keys: tasks were queued, or the thread is to end.
constexpr ULONG_PTR kKeyTasks = 1;
constexpr ULONG_PTR kKeyEnd = 0;

// How long a closing connection waits before it asks its threads to end once more.
constexpr DWORD kCloseWaitMs = 100;

}  // namespace

CConnection::CConnection()
    : m_hPort(::CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 0)) {}

CConnection::~CConnection() {
  m_bClosing = true;
  // Tasks queued before now still run: their packets come out of the port before these.
  for (size_t i = 0; i < m_threads.size(); ++i) {
    ::PostQueuedCompletionStatus(m_hPort.get(), 0, kKeyEnd, nullptr);
  }
  std::vector<HANDLE> threads;
  for (const UniqueKernelHandle& thread : m_threads) threads.push_back(thread.get());
  if (!threads.empty()) {
    while (::WaitForMultipleObjects(static_cast<DWORD>(threads.size()), threads.data(), TRUE,
                                    kCloseWaitMs) == WAIT_TIMEOUT) {
      ::PostQueuedCompletionStatus(m_hPort.get(), 0, kKeyEnd, nullptr);
    }
  }
}

uint32_t CConnection::Connect(CHttpSession& session, const wchar_t* host, uint16_t port) {
  Attach(::WinHttpConnect(session.Handle(), host, port, 0));
  if (!Handle()) return ::GetLastError();
  m_hSession = session.Handle();
  m_strHost = host;
  m_nPort = port;
  return 0;
}

void CConnection::Enqueue(stRequestTask* task) {
  if (m_bClosing) return;
  ++m_nUnfinished;
  if (!m_tasks.enqueue(*task)) {
    --m_nUnfinished;
    return;
  }
  {
    const SectionLock lock = m_threadLock.Lock();
    // One more thread only when every thread is busy: an idle one would take the task anyway.
    if (m_threads.size() < kMaxThreads && m_nActive.load() == static_cast<long>(m_threads.size())) {
      const uintptr_t thread =
          _beginthreadex(nullptr, 0, &CConnection::ThreadProc, this, 0, nullptr);
      if (thread) m_threads.emplace_back(reinterpret_cast<HANDLE>(thread));
    }
  }
  ::PostQueuedCompletionStatus(m_hPort.get(), 0, kKeyTasks, nullptr);
}

size_t CConnection::ThreadCount() {
  const SectionLock lock = m_threadLock.Lock();
  return m_threads.size();
}

unsigned __stdcall CConnection::ThreadProc(void* self) {
  static_cast<CConnection*>(self)->Serve();
  return 0;
}

void CConnection::Serve() {
  for (;;) {
    DWORD bytes = 0;
    ULONG_PTR key = kKeyEnd;
    OVERLAPPED* overlapped = nullptr;
    if (!::GetQueuedCompletionStatus(m_hPort.get(), &bytes, &key, &overlapped, INFINITE) ||
        key == kKeyEnd) {
      return;
    }
    ++m_nActive;
    stRequestTask task;
    while (m_tasks.try_dequeue(task)) {
      RunTask(task);
      --m_nUnfinished;
    }
    --m_nActive;
  }
}

void CConnection::RunTask(stRequestTask& task) {
  TaskUrl url;
  if (!SplitTaskUrl(task.strUrl, url)) return;
  // A request that cannot be opened or given its proxy is dropped without a report.
  (void)RunTaskOnConnection(*this, url, &task);
}
