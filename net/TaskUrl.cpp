#include "net/TaskUrl.h"

#include <algorithm>

bool SplitTaskUrl(const std::wstring& url, TaskUrl& out) {
  URL_COMPONENTS parts = {};
  parts.dwStructSize = sizeof(parts);
  // A non-zero length without a buffer asks for a pointer into the URL itself.
  parts.dwSchemeLength = static_cast<DWORD>(-1);
  parts.dwHostNameLength = static_cast<DWORD>(-1);
  parts.dwUrlPathLength = static_cast<DWORD>(-1);
  parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (!::WinHttpCrackUrl(url.c_str(), 0, 0, &parts)) return false;

  out.scheme = parts.nScheme;
  out.host.assign(parts.lpszHostName ? parts.lpszHostName : L"", parts.dwHostNameLength);
  out.port = parts.nPort;
  out.objectName.assign(parts.lpszUrlPath ? parts.lpszUrlPath : L"", parts.dwUrlPathLength);
  if (parts.lpszExtraInfo) out.objectName.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  // The fragment names a place inside the answer and never goes to the server. Wine's cracker
  // leaves it in the path when there is no query.
  out.objectName.resize(std::min(out.objectName.size(), out.objectName.find(L'#')));
  return true;
}

const wchar_t* TaskVerb(const stRequestTask& task) {
  return task.nMethod == kMethodPost ? L"POST" : L"GET";
}

uint32_t OpenRequestFlags(const TaskUrl& url) {
  return url.scheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0;
}
