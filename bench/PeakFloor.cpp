// bench_peak_floor URL: the least memory a process that does the updater's job can peak at
// under this platform: a window shown, GDI+ started, one WinHTTP GET of URL read to its end
// (the body thrown away). Prints "done bytes=N" when the body has been read, then waits for its
// standard input to close, so that bench/whole_update.py reads its peak while it still runs.
#include <windows.h>
// gdiplus.h needs the COM declarations that WIN32_LEAN_AND_MEAN leaves out.
#include <objidl.h>
#include <gdiplus.h>
#include <winhttp.h>

#include <cstdio>
#include <string>

namespace {

// The body's length, or -1 when the GET failed.
long long GetOnce(const std::wstring& url) {
  URL_COMPONENTS parts = {};
  parts.dwStructSize = sizeof(parts);
  wchar_t host[256] = {}, path[2048] = {};
  parts.lpszHostName = host;
  parts.dwHostNameLength = ARRAYSIZE(host);
  parts.lpszUrlPath = path;
  parts.dwUrlPathLength = ARRAYSIZE(path);
  if (!WinHttpCrackUrl(url.c_str(), 0, 0, &parts)) return -1;
  HINTERNET session = WinHttpOpen(L"bench_peak_floor", WINHTTP_ACCESS_TYPE_NO_PROXY,
                                  WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
  HINTERNET connection = session ? WinHttpConnect(session, host, parts.nPort, 0) : nullptr;
  HINTERNET request = connection ? WinHttpOpenRequest(connection, L"GET", path, nullptr,
                                                      WINHTTP_NO_REFERER,
                                                      WINHTTP_DEFAULT_ACCEPT_TYPES, 0)
                                 : nullptr;
  long long total = -1;
  if (request && WinHttpSendRequest(request, WINHTTP_NO_ADDITIONAL_HEADERS, 0,
                                    WINHTTP_NO_REQUEST_DATA, 0, 0, 0) &&
      WinHttpReceiveResponse(request, nullptr)) {
    static char buffer[64 * 1024];
    total = 0;
    DWORD got = 0;
    while (WinHttpReadData(request, buffer, sizeof(buffer), &got) && got > 0) total += got;
  }
  for (HINTERNET h : {request, connection, session}) {
    if (h) WinHttpCloseHandle(h);
  }
  return total;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: bench_peak_floor URL\n");
    return 2;
  }
  ULONG_PTR token = 0;
  Gdiplus::GdiplusStartupInput input;
  Gdiplus::GdiplusStartup(&token, &input, nullptr);
  HWND window = CreateWindowExW(0, L"STATIC", L"peak floor", WS_POPUP | WS_VISIBLE, 0, 0, 680,
                                410, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
  const long long bytes = GetOnce(argv[1]);
  std::printf("done bytes=%lld\n", bytes);
  std::fflush(stdout);
  char rest[16];
  while (std::fread(rest, 1, sizeof(rest), stdin) > 0) {
  }
  if (window) DestroyWindow(window);
  Gdiplus::GdiplusShutdown(token);
  return bytes >= 0 ? 0 : 1;
}
