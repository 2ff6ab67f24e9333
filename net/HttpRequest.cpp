#include "net/HttpRequest.h"

#include "net/Connection.h"
#include "net/NetResHander.h"
#include "net/TaskUrl.h"

#include <algorithm>
#include <cwchar>
#include <string>
#include <vector>

namespace {

// The address the auto-proxy service is asked about in discover mode: any address outside the
// local network tells whether the user's settings route the web through a proxy.
constexpr wchar_t kProbeUrl[] = L"http://www.example.com/";

// The body's reads gather into pieces of this size for the handler.
constexpr size_t kReadPiece = 64 * 1024;
// The longest a piece that has begun waits for more before it goes to the handler.
constexpr ULONGLONG kHandOverMs = 200;
// A handler's answer to a piece that stops the transfer.
constexpr int32_t kStopTransfer = -1;

// Content length of a response that announced none.
constexpr int64_t kNoLength = -1;

std::wstring TextFrom(const std::wstring& text, uint32_t start) {
  return start < text.size() ? text.substr(start) : std::wstring();
}

// The error of a call that failed; 0 when the call failed without saying why, which the engine
// takes as success.
DWORD FailureCode(BOOL ok) { return ok ? 0 : ::GetLastError(); }

// Every report of a task goes to its manager; a task without one reports to nobody.
class Reporter {
 public:
  explicit Reporter(stRequestTask* task) : task_(task), manager_(task->pManager) {}
  void Failed(uint32_t error, int32_t status) {
    if (manager_) manager_->OnFailed(error, status, task_);
  }
  bool RequestBody(uint32_t* length) {
    return manager_ && manager_->OnRequestBody(task_, 0, length);
  }
  void Headers(const wchar_t* text, uint32_t size) {
    if (manager_) manager_->OnHeaders(text, size, task_);
  }
  NetResCacheEntry* Response(int64_t length, uint32_t status) {
    if (!manager_) return nullptr;
    return manager_->OnResponse(task_, static_cast<uint32_t>(length),
                                static_cast<int32_t>(length >> 32), status);
  }
  int32_t Data(const uint8_t* data, uint32_t length, NetResCacheEntry* entry) {
    return manager_ ? manager_->OnData(data, length, task_, entry) : 0;
  }
  void Complete(NetResCacheEntry* entry) {
    if (manager_) manager_->OnComplete(entry, task_);
  }

 private:
  stRequestTask* task_;
  INetResManager* manager_;
};

// Adds the task's header and cookie lines and sends the request with the first part of its
// body. Answers 0 or the error.
DWORD Send(HINTERNET request, const stRequestTask& task, DWORD_PTR context) {
  const std::wstring headers = TextFrom(task.strHeaders, task.nHeadersStart);
  const std::wstring cookie = L"Cookie: " + TextFrom(task.strCookies, task.nCookiesStart);
  // Either line may be refused (an empty header text always is); the request goes out anyway.
  for (const std::wstring* line : {&headers, &cookie}) {
    ::WinHttpAddRequestHeaders(request, line->c_str(), static_cast<DWORD>(line->size()),
                               WINHTTP_ADDREQ_FLAG_COALESCE_WITH_SEMICOLON);
  }
  return FailureCode(::WinHttpSendRequest(request, WINHTTP_NO_ADDITIONAL_HEADERS, 0,
                                          const_cast<uint8_t*>(task.pBody), task.nBodyLength,
                                          task.nBodyLength + task.nStreamLength, context));
}

// Writes the streamed rest of the body, a piece for each time the manager has one ready.
// Answers 0 or the error.
DWORD WriteBody(HINTERNET request, const stRequestTask& task, Reporter& report) {
  if (task.nStreamLength == 0) return 0;
  uint32_t length = 0;
  while (report.RequestBody(&length)) {
    if (length == 0) continue;
    DWORD written = 0;
    if (const DWORD error =
            FailureCode(::WinHttpWriteData(request, task.pBody, length, &written))) {
      return error;
    }
    length = 0;
  }
  return 0;
}

// Waits for the response and reports its raw headers. Answers 0 or the error.
DWORD ReceiveHeaders(HINTERNET request, Reporter& report) {
  if (const DWORD error = FailureCode(::WinHttpReceiveResponse(request, nullptr))) return error;
  DWORD size = 0;
  const DWORD error = FailureCode(::WinHttpQueryHeaders(request, WINHTTP_QUERY_RAW_HEADERS_CRLF,
                                                        WINHTTP_HEADER_NAME_BY_INDEX, nullptr,
                                                        &size, WINHTTP_NO_HEADER_INDEX));
  if (error && error != ERROR_INSUFFICIENT_BUFFER) return error;
  // One character more than asked for, so that the text always ends in a zero.
  std::vector<wchar_t> text(size / sizeof(wchar_t) + 1, L'\0');
  if (!::WinHttpQueryHeaders(request, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX,
                             text.data(), &size, WINHTTP_NO_HEADER_INDEX)) {
    size = static_cast<DWORD>(wcslen(text.data()) * sizeof(wchar_t));
  }
  report.Headers(text.data(), size);
  return 0;
}

// Reads the response's status code into `status`. Answers 0 or the error.
DWORD QueryStatus(HINTERNET request, DWORD& status) {
  DWORD size = sizeof(status);
  return FailureCode(
      ::WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                            WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX));
}

// The Content-Length the response announced, or kNoLength.
int64_t AnnouncedLength(HINTERNET request) {
  wchar_t text[32] = {};
  DWORD size = sizeof(text);
  if (::WinHttpQueryHeaders(request, WINHTTP_QUERY_CONTENT_LENGTH, WINHTTP_HEADER_NAME_BY_INDEX,
                            text, &size, WINHTTP_NO_HEADER_INDEX) &&
      text[0] != L'\0') {
    return _wcstoi64(text, nullptr, 10);
  }
  return kNoLength;
}

// Reports the response and reads its body to the end, reporting every piece. Answers 0, or the
// error of a read that failed.
uint32_t ReadBody(HINTERNET request, Reporter& report, DWORD status, int64_t announced) {
  NetResCacheEntry* entry = report.Response(announced, status);
  // 64 bits, so that bodies beyond 4 GB are still measured against their announced length.
  uint64_t received = 0;
  const auto bodyIsShort = [&] {
    return announced < 0 || static_cast<uint64_t>(announced) > received;
  };
  std::vector<uint8_t> buffer(kReadPiece);
  size_t filled = 0;
  ULONGLONG handedAt = ::GetTickCount64();
  // Hands what has been read to the handler as one piece; false when it says stop.
  const auto handOver = [&] {
    if (filled == 0) return true;
    received += filled;
    const bool goOn =
        report.Data(buffer.data(), static_cast<uint32_t>(filled), entry) != kStopTransfer;
    filled = 0;
    handedAt = ::GetTickCount64();
    return goOn;
  };
  for (;;) {
    DWORD waiting = 0;
    DWORD error = FailureCode(::WinHttpQueryDataAvailable(request, &waiting));
    if (error && waiting == 0) {
      if (!handOver()) {
        report.Complete(entry);
        return 0;
      }
      // A server that stopped sending fails the transfer with its time-out, as a read would
      // (WinHTTP's own on Windows, the socket's under Wine).
      if (error == ERROR_WINHTTP_TIMEOUT || error == WSAETIMEDOUT) {
        report.Failed(error, static_cast<int32_t>(status));
        return error;
      }
      // The stream broke with nothing left to read.
      if (bodyIsShort()) report.Failed(0, static_cast<int32_t>(status));
      report.Complete(entry);
      return 0;
    }

    DWORD read = 0;
    if (waiting > 0) {
      if (buffer.size() - filled < waiting) {
        if (!handOver()) {
          report.Complete(entry);
          return 0;
        }
        if (buffer.size() < waiting) buffer.resize(waiting);
      }
      // Exactly what WinHTTP holds: under Wine a read of more blocks until all of it has come,
      // however slowly, so a server trickling a byte at a time would keep the handler from
      // ever seeing a piece (and the download from ever ending).
      error = FailureCode(::WinHttpReadData(request, buffer.data() + filled, waiting, &read));
      if (error) {
        if (handOver()) report.Failed(error, static_cast<int32_t>(status));
        return error;
      }
      filled += read;
    }

    if (read == 0) {
      if (!handOver()) {
        report.Complete(entry);
        return 0;
      }
      if (announced >= 0 && bodyIsShort()) {
        // The server ended the body before its announced length: a broken stream, however
        // WinHTTP shows the end, never a complete body.
        report.Failed(0, static_cast<int32_t>(status));
        report.Complete(entry);
        return 0;
      }
      static const uint8_t kNothing = 0;
      report.Data(&kNothing, 0, entry);
      report.Complete(entry);
      return 0;
    }
    // The reads gather into pieces of a buffer each, as the handler's writes cost more than the
    // reads; a slow body still goes to the handler at least every kHandOverMs, as it comes.
    if (filled == buffer.size() || ::GetTickCount64() - handedAt >= kHandOverMs) {
      if (!handOver()) {
        report.Complete(entry);
        return 0;
      }
    }
  }
}

}  // namespace

uint32_t CHttpRequest::Open(CConnection& connection, const wchar_t* objectName, const wchar_t* verb,
                            uint32_t flags) {
  m_hSession = connection.SessionHandle();
  Attach(::WinHttpOpenRequest(connection.Handle(), verb, objectName, nullptr, WINHTTP_NO_REFERER,
                              WINHTTP_DEFAULT_ACCEPT_TYPES, flags));
  return Handle() ? 0 : ::GetLastError();
}

uint32_t CHttpRequest::SetOption(DWORD option, void* value, DWORD length) {
  return ::WinHttpSetOption(Handle(), option, value, length) ? 0 : ::GetLastError();
}

uint32_t CHttpRequest::DiscoverProxy(WINHTTP_PROXY_INFO& info,
                                     WINHTTP_CURRENT_USER_IE_PROXY_CONFIG& config,
                                     WINHTTP_PROXY_INFO& answer) {
  if (!::WinHttpGetIEProxyConfigForCurrentUser(&config)) return ::GetLastError();
  WINHTTP_AUTOPROXY_OPTIONS options = {};
  options.fAutoLogonIfChallenged = TRUE;
  if (config.fAutoDetect) {
    options.dwFlags = WINHTTP_AUTOPROXY_CONFIG_URL;
    options.lpszAutoConfigUrl = config.lpszAutoConfigUrl;
  } else {
    options.dwFlags = WINHTTP_AUTOPROXY_AUTO_DETECT;
    options.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
  }
  // A failed query is no error: the user's static settings then apply.
  const bool answered = ::WinHttpGetProxyForUrl(m_hSession, kProbeUrl, &options, &answer);
  if (answered && answer.dwAccessType == WINHTTP_ACCESS_TYPE_NO_PROXY) {
    info.dwAccessType = WINHTTP_ACCESS_TYPE_NO_PROXY;
  } else {
    info.dwAccessType = WINHTTP_ACCESS_TYPE_NAMED_PROXY;
    info.lpszProxy = config.lpszProxy;
    info.lpszProxyBypass = config.lpszProxyBypass;
  }
  return 0;
}

uint32_t CHttpRequest::SetProxy(int32_t mode, const wchar_t* proxy, const wchar_t* bypass,
                                const wchar_t* user, const wchar_t* password) {
  WINHTTP_PROXY_INFO info = {};
  if (mode == kProxyNone) {
    info.dwAccessType = WINHTTP_ACCESS_TYPE_NO_PROXY;
    return SetOption(WINHTTP_OPTION_PROXY, &info, sizeof(info));
  }

  WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config = {};
  WINHTTP_PROXY_INFO answer = {};
  uint32_t result = 0;
  if (mode == kProxyDiscover) {
    result = DiscoverProxy(info, config, answer);
  } else if (mode == kProxyNamed) {
    info.dwAccessType = WINHTTP_ACCESS_TYPE_NAMED_PROXY;
    info.lpszProxy = const_cast<wchar_t*>(proxy);
    info.lpszProxyBypass = const_cast<wchar_t*>(bypass);
  } else {
    info.dwAccessType = WINHTTP_ACCESS_TYPE_DEFAULT_PROXY;
  }

  if (result == 0) {
    // Every option is tried; the first that fails gives the answer.
    const auto keepFirst = [&result](uint32_t error) {
      if (result == 0) result = error;
    };
    keepFirst(SetOption(WINHTTP_OPTION_PROXY, &info, sizeof(info)));
    if (user) {
      keepFirst(SetOption(WINHTTP_OPTION_PROXY_USERNAME, const_cast<wchar_t*>(user),
                          static_cast<DWORD>(wcslen(user))));
    }
    if (password) {
      keepFirst(SetOption(WINHTTP_OPTION_PROXY_PASSWORD, const_cast<wchar_t*>(password),
                          static_cast<DWORD>(wcslen(password))));
    }
  }

  for (wchar_t* text : {config.lpszAutoConfigUrl, config.lpszProxy, config.lpszProxyBypass,
                        answer.lpszProxy, answer.lpszProxyBypass}) {
    if (text) ::GlobalFree(text);
  }
  return result;
}

uint32_t CHttpRequest::Execute(stRequestTask* task) {
  const HINTERNET request = Handle();
  Reporter report(task);
  // The status handed to OnFailed: -1 when no response came or its headers cannot be read, 0
  // for the other failures before a status is known.
  if (const DWORD error = Send(request, *task, reinterpret_cast<DWORD_PTR>(this))) {
    report.Failed(error, 0);
    return error;
  }
  if (const DWORD error = WriteBody(request, *task, report)) {
    report.Failed(error, 0);
    return error;
  }
  if (const DWORD error = ReceiveHeaders(request, report)) {
    report.Failed(error, -1);
    return error;
  }
  DWORD status = 0;
  if (const DWORD error = QueryStatus(request, status)) {
    report.Failed(error, 0);
    return error;
  }
  if (status != HTTP_STATUS_OK && status != HTTP_STATUS_PARTIAL_CONTENT) {
    report.Failed(0, static_cast<int32_t>(status));
    return 0;
  }
  return ReadBody(request, report, status, AnnouncedLength(request));
}

uint32_t RunTaskOnConnection(CConnection& connection, const TaskUrl& url, stRequestTask* task) {
  CHttpRequest request;
  uint32_t error =
      request.Open(connection, url.objectName.c_str(), TaskVerb(*task), OpenRequestFlags(url));
  if (error) return error;
  if (task->nReceiveTimeout > 0) {
    // The receive time-out also bounds the wait for the response headers, as it does on
    // Windows; Wine's WinHTTP would otherwise wait for them without limit.
    DWORD timeout = static_cast<DWORD>(task->nReceiveTimeout);
    ::WinHttpSetOption(request.Handle(), WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &timeout,
                       sizeof(timeout));
  }
  error = request.SetProxy(task->nProxyMode, task->strProxy.c_str(), task->strProxyBypass.c_str(),
                           task->strProxyUser.c_str(), task->strProxyPassword.c_str());
  if (error) return error;
  return request.Execute(task);
}

uint32_t RunTaskSync(stRequestTask* task) {
  TaskUrl url;
  if (!SplitTaskUrl(task->strUrl, url)) return 1;

  // Destroyed in reverse order: request (inside RunTaskOnConnection), connection, session.
  CHttpSession session;
  const auto textOrNone = [](const std::wstring& text) {
    return text.empty() ? WINHTTP_NO_PROXY_NAME : text.c_str();
  };
  if (const uint32_t error =
          session.Open(task->strUserAgent.c_str(), static_cast<DWORD>(task->nProxyMode),
                       textOrNone(task->strProxy), textOrNone(task->strProxyBypass))) {
    return error;
  }
  ::WinHttpSetTimeouts(session.Handle(), task->nResolveTimeout, task->nConnectTimeout,
                       task->nSendTimeout, task->nReceiveTimeout);

  CConnection connection;
  uint32_t error = connection.Connect(session, url.host.c_str(), url.port);
  if (error) return error;
  return RunTaskOnConnection(connection, url, task);
}
