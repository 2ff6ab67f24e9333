// One WinHTTP request: opening it, its proxy, and its execution, which reports every stage to
// the task's manager. RunTaskSync is the whole run of a synchronous task in the caller's thread.
#pragma once

#include "net/HttpHandle.h"
#include "net/RequestTask.h"

#include <cstdint>

class CConnection;

class IRequest : public CHttpHandle {
 public:
  ~IRequest() override = default;
  // Runs the opened request. Answers 0 or the error at which the transfer stopped.
  [[nodiscard]] virtual uint32_t Execute(stRequestTask* task) = 0;
};

class CHttpRequest : public IRequest {
 public:
  ~CHttpRequest() override = default;
  // Opens the request on `connection`. Answers 0 or the error code.
  [[nodiscard]] uint32_t Open(CConnection& connection, const wchar_t* objectName,
                              const wchar_t* verb, uint32_t flags);
  // Sets this request's proxy for `mode` (see stRequestTask::nProxyMode) and, except in
  // kProxyNone, the proxy credentials. Answers 0 or the error of the first option that could not
  // be set.
  [[nodiscard]] uint32_t SetProxy(int32_t mode, const wchar_t* proxy, const wchar_t* bypass,
                                  const wchar_t* user, const wchar_t* password);
  [[nodiscard]] uint32_t Execute(stRequestTask* task) override;

 private:
  // Sets one option; answers 0 or its error.
  [[nodiscard]] uint32_t SetOption(DWORD option, void* value, DWORD length);
  // Proxy settings found through the user's configuration (kProxyDiscover).
  uint32_t DiscoverProxy(WINHTTP_PROXY_INFO& info, WINHTTP_CURRENT_USER_IE_PROXY_CONFIG& config,
                         WINHTTP_PROXY_INFO& answer);

  HINTERNET m_hSession = nullptr;
};

// Runs a task in the calling thread with a session and a connection of its own. Answers 0 when
// the request ran (whatever its outcome), 1 when the URL cannot be split, otherwise the error
// that stopped it.
[[nodiscard]] uint32_t RunTaskSync(stRequestTask* task);

struct TaskUrl;
// Opens the task's request on `connection`, sets its proxy and executes it. Answers the error
// that stopped it before execution (no handler operation was called then), or Execute's answer.
[[nodiscard]] uint32_t RunTaskOnConnection(CConnection& connection, const TaskUrl& url,
                                           stRequestTask* task);
