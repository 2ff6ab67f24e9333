#include "net/HttpDispatcher.h"

#include "net/Connection.h"
#include "net/HttpTaskHandler.h"
#include "net/NetResHander.h"
#include "net/TaskUrl.h"

#include "base/RunLog.h"

#include <process.h>

#include <algorithm>
#include <string>
#include <utility>

namespace {

// How long the dispatcher waits for a connection unit before it looks for idle connections
// again: busy ones become idle without telling it, and only it can close them.
constexpr DWORD kSweepIntervalMs = 50;

// The debugger line is formatted into 1024 characters, its end included.
constexpr size_t kDebugLineChars = 1024;

}  // namespace

CHttpDispatcher::CHttpDispatcher()
    : m_hStop(::CreateEventW(nullptr, TRUE, FALSE, nullptr)),
      m_hWork(::CreateEventW(nullptr, FALSE, FALSE, nullptr)),
      m_hConnectionUnits(::CreateSemaphoreW(nullptr, kMaxConnections, kMaxConnections, nullptr)) {}

CHttpDispatcher::~CHttpDispatcher() {
  ::SetEvent(m_hStop.get());
  if (m_hThread) ::WaitForSingleObject(m_hThread.get(), INFINITE);
  m_connections.clear();
  m_session.Close();
}

uint32_t CHttpDispatcher::Enqueue(stRequestTask* task) {
  ::InitOnceExecuteOnce(&m_threadOnce, &CHttpDispatcher::StartThread, this, nullptr);
  m_tasks.enqueue(*task);
  ::SetEvent(m_hWork.get());
  return 0;
}

CConnection* CHttpDispatcher::FindConnection(const wchar_t* host, uint16_t port) {
  const SectionLock lock = m_lock.Lock();
  for (const std::unique_ptr<CConnection>& connection : m_connections) {
    if (connection->Port() == port && connection->Host() == host) return connection.get();
  }
  return nullptr;
}

size_t CHttpDispatcher::ConnectionCount() {
  const SectionLock lock = m_lock.Lock();
  return m_connections.size();
}

BOOL CALLBACK CHttpDispatcher::StartThread(PINIT_ONCE, void* self, void**) {
  auto* dispatcher = static_cast<CHttpDispatcher*>(self);
  dispatcher->m_hThread.reset(reinterpret_cast<HANDLE>(
      _beginthreadex(nullptr, 0, &CHttpDispatcher::ThreadProc, dispatcher, 0, nullptr)));
  return TRUE;
}

unsigned __stdcall CHttpDispatcher::ThreadProc(void* self) {
  static_cast<CHttpDispatcher*>(self)->Run();
  return 0;
}

void CHttpDispatcher::Run() {
  // Without a session every connection fails, and each queued task is dropped as it comes.
  if (const uint32_t error = m_session.Open(L"NetRes", WINHTTP_ACCESS_TYPE_NO_PROXY,
                                            WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS)) {
    ::OutputDebugStringW((L"NetRes session failed " + std::to_wstring(error) + L"\n").c_str());
  }
  const HANDLE waits[] = {m_hStop.get(), m_hWork.get()};
  for (;;) {
    if (::WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0 + 1) return;
    stRequestTask task;
    while (m_tasks.try_dequeue(task)) {
      if (!Dispatch(task)) return;
    }
    Sweep();
  }
}

bool CHttpDispatcher::Dispatch(stRequestTask& task) {
  if (!task.pManager || task.pManager->IsCancelled(&task)) return true;

  TaskUrl url;
  if (!SplitTaskUrl(task.strUrl, url)) {
    const DWORD error = ::GetLastError();
    if (task.pHandler) task.pHandler->OnFailed(error, 0, &task);
    std::wstring line = L"URLCrack Failed[" + RunLog::UrlForLog(task.strUrl) + L"]\n";
    line.resize(std::min(line.size(), kDebugLineChars - 1));
    RunLog::DebugOutput(line);
    return true;
  }

  // Only this thread adds or removes connections, so the one found stays listed.
  CConnection* connection = FindConnection(url.host.c_str(), url.port);
  if (connection) {
    const SectionLock lock = m_lock.Lock();
    connection->Enqueue(&task);
    return true;
  }

  if (!AcquireConnectionUnit()) return false;
  ::WinHttpSetTimeouts(m_session.Handle(), task.nResolveTimeout, task.nConnectTimeout,
                       task.nSendTimeout, task.nReceiveTimeout);
  auto made = std::make_unique<CConnection>();
  if (made->Connect(m_session, url.host.c_str(), url.port) != 0) {
    RunLog::DebugOutput(std::string("Abandon because of Connect Failed"));
    made.reset();
    ::ReleaseSemaphore(m_hConnectionUnits.get(), 1, nullptr);
    return true;
  }
  made->Enqueue(&task);
  const SectionLock lock = m_lock.Lock();
  m_connections.push_back(std::move(made));
  return true;
}

bool CHttpDispatcher::AcquireConnectionUnit() {
  const HANDLE waits[] = {m_hStop.get(), m_hConnectionUnits.get()};
  for (;;) {
    DWORD woken = ::WaitForMultipleObjects(2, waits, FALSE, 0);
    // Every unit may be held by an idle connection that only this thread closes: close those
    // before waiting, and keep closing the ones that become idle while the wait goes on.
    if (woken == WAIT_TIMEOUT && Sweep() == 0) {
      woken = ::WaitForMultipleObjects(2, waits, FALSE, kSweepIntervalMs);
    }
    if (woken == WAIT_OBJECT_0 + 1) return true;
    if (woken != WAIT_TIMEOUT) return false;
  }
}

LONG CHttpDispatcher::Sweep() {
  LONG closed = 0;
  {
    const SectionLock lock = m_lock.Lock();
    for (auto it = m_connections.begin(); it != m_connections.end();) {
      // A connection whose thread has not yet woken for its task counts as busy, so that the
      // sweep never waits for a transfer while every other host waits for the dispatcher.
      if ((*it)->IsIdle()) {
        it = m_connections.erase(it);
        ++closed;
      } else {
        ++it;
      }
    }
  }
  if (closed > 0) ::ReleaseSemaphore(m_hConnectionUnits.get(), closed, nullptr);
  return closed;
}
