#include "net/HttpDispatcher.h"

#include "net/Connection.h"
#include "net/HttpTaskHandler.h"
#include "net/NetResHander.h"
#include "net/TaskUrl.h"

#include "base/RunLog.h"

#include <process.h>

#include <algorithm>
#include <string>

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
      m_hConnectionUnits(::CreateSemaphoreW(nullptr, kMaxConnections, kMaxConnections, nullptr)) {
  ::InitializeCriticalSectionAndSpinCount(&m_lock, 5000);
}

CHttpDispatcher::~CHttpDispatcher() {
  ::SetEvent(m_hStop);
  if (m_hThread) {
    ::WaitForSingleObject(m_hThread, INFINITE);
    ::CloseHandle(m_hThread);
  }
  for (CConnection* connection : m_connections) delete connection;
  m_connections.clear();
  m_session.Close();
  for (HANDLE handle : {m_hStop, m_hWork, m_hConnectionUnits}) {
    if (handle) ::CloseHandle(handle);
  }
  ::DeleteCriticalSection(&m_lock);
}

uint32_t CHttpDispatcher::Enqueue(stRequestTask* task) {
  ::InitOnceExecuteOnce(&m_threadOnce, &CHttpDispatcher::StartThread, this, nullptr);
  m_tasks.enqueue(*task);
  ::SetEvent(m_hWork);
  return 0;
}

CConnection* CHttpDispatcher::FindConnection(const wchar_t* host, uint16_t port) {
  ::EnterCriticalSection(&m_lock);
  CConnection* found = nullptr;
  for (CConnection* connection : m_connections) {
    if (connection->Port() == port && connection->Host() == host) {
      found = connection;
      break;
    }
  }
  ::LeaveCriticalSection(&m_lock);
  return found;
}

size_t CHttpDispatcher::ConnectionCount() {
  ::EnterCriticalSection(&m_lock);
  const size_t count = m_connections.size();
  ::LeaveCriticalSection(&m_lock);
  return count;
}

BOOL CALLBACK CHttpDispatcher::StartThread(PINIT_ONCE, void* self, void**) {
  auto* dispatcher = static_cast<CHttpDispatcher*>(self);
  dispatcher->m_hThread = reinterpret_cast<HANDLE>(
      _beginthreadex(nullptr, 0, &CHttpDispatcher::ThreadProc, dispatcher, 0, nullptr));
  return TRUE;
}

unsigned __stdcall CHttpDispatcher::ThreadProc(void* self) {
  static_cast<CHttpDispatcher*>(self)->Run();
  return 0;
}

void CHttpDispatcher::Run() {
  (void)m_session.Open(L"NetRes", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                       WINHTTP_NO_PROXY_BYPASS);
  const HANDLE waits[] = {m_hStop, m_hWork};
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
    std::wstring line = L"URLCrack Failed[" + task.strUrl + L"]\n";
    line.resize(std::min(line.size(), kDebugLineChars - 1));
    RunLog::DebugOutput(line);
    return true;
  }

  // Only this thread adds or removes connections, so the one found stays listed.
  CConnection* connection = FindConnection(url.host.c_str(), url.port);
  if (connection) {
    ::EnterCriticalSection(&m_lock);
    connection->Enqueue(&task);
    ::LeaveCriticalSection(&m_lock);
    return true;
  }

  if (!AcquireConnectionUnit()) return false;
  ::WinHttpSetTimeouts(m_session.Handle(), task.nResolveTimeout, task.nConnectTimeout,
                       task.nSendTimeout, task.nReceiveTimeout);
  connection = new CConnection();
  if (connection->Connect(m_session, url.host.c_str(), url.port) != 0) {
    RunLog::DebugOutput(std::string("Abandon because of Connect Failed"));
    delete connection;
    ::ReleaseSemaphore(m_hConnectionUnits, 1, nullptr);
    return true;
  }
  connection->Enqueue(&task);
  ::EnterCriticalSection(&m_lock);
  m_connections.push_back(connection);
  ::LeaveCriticalSection(&m_lock);
  return true;
}

bool CHttpDispatcher::AcquireConnectionUnit() {
  const HANDLE waits[] = {m_hStop, m_hConnectionUnits};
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
  ::EnterCriticalSection(&m_lock);
  for (auto it = m_connections.begin(); it != m_connections.end();) {
    // A connection whose thread has not yet woken for its task counts as busy, so that the
    // sweep never waits for a transfer while every other host waits for the dispatcher.
    if ((*it)->IsIdle()) {
      delete *it;
      it = m_connections.erase(it);
      ++closed;
    } else {
      ++it;
    }
  }
  ::LeaveCriticalSection(&m_lock);
  if (closed > 0) ::ReleaseSemaphore(m_hConnectionUnits, closed, nullptr);
  return closed;
}
