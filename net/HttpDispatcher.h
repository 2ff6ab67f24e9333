// The queued path: a dispatcher thread with one shared session spreads queued tasks over at
// most 20 connections, one per host and port, each running up to five threads.
#pragma once

#include "base/SectionLock.h"
#include "base/UniqueHandle.h"
#include "net/HttpHandle.h"
#include "net/RequestTask.h"

#include <windows.h>

#include <concurrentqueue.h>

#include <cstdint>
#include <memory>
#include <vector>

class CConnection;

class CHttpDispatcher {
 public:
  // Most connections open at a time.
  static constexpr LONG kMaxConnections = 20;

  CHttpDispatcher();
  // Stops the dispatcher thread and closes every connection once its queued tasks have run.
  // Tasks not yet handed to a connection are dropped.
  ~CHttpDispatcher();
  CHttpDispatcher(const CHttpDispatcher&) = delete;
  CHttpDispatcher& operator=(const CHttpDispatcher&) = delete;

  // Queues a copy of the task, starting the dispatcher thread on first use. Always 0.
  uint32_t Enqueue(stRequestTask* task);
  // The listed connection for `host` (exact, case-sensitive) and `port`, or null.
  CConnection* FindConnection(const wchar_t* host, uint16_t port);
  // Connections listed right now.
  size_t ConnectionCount();

 private:
  // Starts the dispatcher thread; runs once, however many threads submit their first task.
  static BOOL CALLBACK StartThread(PINIT_ONCE once, void* self, void** context);
  static unsigned __stdcall ThreadProc(void* self);
  void Run();
  // Hands one task to its connection; false when the dispatcher was stopped meanwhile.
  bool Dispatch(stRequestTask& task);
  // Waits for a connection unit, closing idle connections before and during the wait: only this
  // thread closes them, so waiting while holding them could last for ever. False when stopped
  // first.
  bool AcquireConnectionUnit();
  // Closes the connections with no task queued or running and gives their units back; answers
  // how many were closed.
  LONG Sweep();

  UniqueKernelHandle m_hStop;
  UniqueKernelHandle m_hWork;
  UniqueKernelHandle m_hThread;
  INIT_ONCE m_threadOnce = INIT_ONCE_STATIC_INIT;
  // Opened by the dispatcher thread; closed only after the connections made with it.
  CHttpSession m_session;
  UniqueKernelHandle m_hConnectionUnits;
  CriticalSection m_lock;
  std::vector<std::unique_ptr<CConnection>> m_connections;
  moodycamel::ConcurrentQueue<stRequestTask> m_tasks;
};
