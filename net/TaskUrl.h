// The parts of a task's URL that the engine needs to open its request.
#pragma once

#include "net/RequestTask.h"

#include <windows.h>
#include <winhttp.h>

#include <cstdint>
#include <string>

struct TaskUrl {
  INTERNET_SCHEME scheme = INTERNET_SCHEME_HTTP;
  std::wstring host;
  INTERNET_PORT port = 0;
  // Path and query, without the fragment: signed download links carry their key in the query.
  std::wstring objectName;
};

// Splits `url` with WinHttpCrackUrl. False when it cannot be split; GetLastError() then tells
// why.
[[nodiscard]] bool SplitTaskUrl(const std::wstring& url, TaskUrl& out);

// "POST" for method 2, "GET" for every other value.
const wchar_t* TaskVerb(const stRequestTask& task);

// WINHTTP_FLAG_SECURE for HTTPS, else 0.
uint32_t OpenRequestFlags(const TaskUrl& url);
