// The task record of the HTTP engine: what to fetch, how, through which proxy, within which
// time-outs, and whom to tell. A value type: copies duplicate the strings and share the
// pointers, which the record never owns.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

class CHttpTaskHandler;
class INetResManager;

// The methods of stRequestTask::nMethod.
constexpr int32_t kMethodGet = 1;
constexpr int32_t kMethodPost = 2;

// The proxy modes of stRequestTask::nProxyMode.
constexpr int32_t kProxyDiscover = 0;  // found from the user's settings and the auto-proxy service
constexpr int32_t kProxyNone = 1;      // straight to the server
constexpr int32_t kProxyNamed = 3;     // the task's strProxy and strProxyBypass

struct stRequestTask {
  // kMethodGet or kMethodPost; every value other than kMethodPost sends "GET".
  int32_t nMethod = kMethodGet;
  // One of the kProxy modes above; any other value is the system default with no server named.
  // Also the access type of a synchronous task's session.
  int32_t nProxyMode = kProxyNone;
  std::wstring strProxyBypass = L"<local>";
  std::wstring strProxy;
  std::wstring strProxyUser;
  std::wstring strProxyPassword;
  // Absolute HTTP or HTTPS URL, with an optional port and query.
  std::wstring strUrl;
  // Agent text of a synchronous task's own session; queued tasks use the engine's own.
  std::wstring strUserAgent;
  // Extra request header lines, separated by CR LF.
  std::wstring strHeaders;
  // Sent as the value of a "Cookie: " line, which is sent even when this is empty.
  std::wstring strCookies;
  // First character of strHeaders / strCookies that is sent; at or beyond the end sends none.
  uint32_t nHeadersStart = 0;
  uint32_t nCookiesStart = 0;
  // Request body sent with the request (not owned).
  const uint8_t* pBody = nullptr;
  uint32_t nBodyLength = 0;
  // Further body bytes the handler supplies after the request was sent (OnRequestBody). The
  // announced total length is nBodyLength + nStreamLength.
  uint32_t nStreamLength = 0;
  // Seconds a cached copy stays fresh; 0 = never stale.
  int64_t llCacheLifetime = 0;
  // The handler's own data for this task (not owned).
  void* pUserData = nullptr;
  // Set by the manager when the task is submitted; the execution reports to it.
  INetResManager* pManager = nullptr;
  CHttpTaskHandler* pHandler = nullptr;
  // Time-outs in milliseconds; a resolve time-out of 0 means no limit.
  int32_t nSendTimeout = 5000;
  int32_t nReceiveTimeout = 5000;
  int32_t nResolveTimeout = 0;
  int32_t nConnectTimeout = 5000;
  // Run in the submitting thread.
  BOOL bSync = TRUE;
  // Answer from the manager's disk cache when possible, and store the response there.
  BOOL bUseCache = TRUE;
  // Error code of a synchronous run that failed, written by the manager into the submitted
  // record.
  uint32_t nResult = 0;
};
