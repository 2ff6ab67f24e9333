// The platform's floor for a download: the plainest WinHTTP loop, with nothing of the updater's
// engine. Open, connect, send, receive, then read until a read answers nothing, writing every
// piece to the file.
//   bench_download_bare <url> <target file>
#include "bench/BenchReport.h"

#include <winhttp.h>

#include <cwchar>
#include <string>
#include <vector>

namespace {

// Bytes asked for per read. WinHTTP under Wine hands out at most 8 KB per read whatever the
// size; 64 KB leaves it room where it could give more.
constexpr DWORD kReadSize = 64 * 1024;

bool Download(const wchar_t* url, const wchar_t* target, uint64_t& bytes, uint64_t& pieces) {
  URL_COMPONENTS parts = {};
  parts.dwStructSize = sizeof(parts);
  parts.dwHostNameLength = static_cast<DWORD>(-1);
  parts.dwUrlPathLength = static_cast<DWORD>(-1);
  parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (!WinHttpCrackUrl(url, 0, 0, &parts)) return false;
  const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
  const std::wstring object = std::wstring(parts.lpszUrlPath, parts.dwUrlPathLength) +
                              std::wstring(parts.lpszExtraInfo, parts.dwExtraInfoLength);

  bool ok = false;
  HINTERNET session = WinHttpOpen(L"bench", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                                  WINHTTP_NO_PROXY_BYPASS, 0);
  HINTERNET connection = session ? WinHttpConnect(session, host.c_str(), parts.nPort, 0) : nullptr;
  HINTERNET request =
      connection
          ? WinHttpOpenRequest(connection, L"GET", object.c_str(), nullptr, WINHTTP_NO_REFERER,
                               WINHTTP_DEFAULT_ACCEPT_TYPES,
                               parts.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0)
          : nullptr;
  HANDLE file =
      CreateFileW(target, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (request && file != INVALID_HANDLE_VALUE &&
      WinHttpSendRequest(request, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0,
                         0) &&
      WinHttpReceiveResponse(request, nullptr)) {
    std::vector<char> buffer(kReadSize);
    for (;;) {
      DWORD got = 0;
      if (!WinHttpReadData(request, buffer.data(), kReadSize, &got)) break;
      if (got == 0) {
        ok = true;
        break;
      }
      DWORD written = 0;
      if (!WriteFile(file, buffer.data(), got, &written, nullptr) || written != got) break;
      bytes += got;
      ++pieces;
    }
  }
  if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
  if (request) WinHttpCloseHandle(request);
  if (connection) WinHttpCloseHandle(connection);
  if (session) WinHttpCloseHandle(session);
  return ok;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) {
    std::fwprintf(stderr, L"usage: bench_download_bare <url> <target file>\n");
    return 2;
  }
  const BenchClock clock;
  uint64_t bytes = 0;
  uint64_t pieces = 0;
  const bool ok = Download(argv[1], argv[2], bytes, pieces);
  PrintDownloadBenchLine(ok, clock.Seconds(), bytes, pieces, 0, 0);
  return ok ? 0 : 1;
}
