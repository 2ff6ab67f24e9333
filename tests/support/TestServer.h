// The tests' side of the local HTTP server (tests/support/http_server.py): where it listens,
// URLs that ask it for an answer, the bytes it sends, and a plain WinHTTP GET for reading its
// counters. The URL grammar is at the top of http_server.py.
//
// The server writes its ports to a file; the helper reads the path from KIVARO_TEST_SERVER
// (set by updater_http_tests() in CMake) or else takes ..\test-server\ports.txt beside the
// test program's own folder (build/bin -> build/test-server).
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace TestServer {

// True when the port file was found and read; Problem() says why not.
bool Ready();
std::wstring Problem();

uint16_t HttpPort();
uint16_t HttpsPort();
// TLS with a certificate from a CA that no test ever trusts.
uint16_t UntrustedHttpsPort();
// A port held bound but not listening: connecting to it is refused.
uint16_t ClosedPort();

// "http://127.0.0.1:<port>" + path; path starts with '/', e.g. Url(L"/status/404").
std::wstring Url(const std::wstring& path);
std::wstring HttpsUrl(const std::wstring& path);
std::wstring UntrustedHttpsUrl(const std::wstring& path);
std::wstring ClosedPortUrl(const std::wstring& path = L"/");

// A URL that serves the file at windowsPath (inside the Wine prefix or the build folder), with
// delivery options in front of the action, e.g. FileUrl(zip, L"/cut=100") for a cut-off package.
// Empty when the path has no Unix name.
std::wstring FileUrl(const std::wstring& windowsPath, const std::wstring& options = L"");

// A URL that answers with the signature of the file at windowsPath by the PEM private key at
// keyPath, as `openssl dgst -sha256 -sign` makes it (DER). Empty when a path has no Unix name.
std::wstring SignatureUrl(const std::wstring& windowsPath, const std::wstring& keyPath);

// The test CA's certificate (PEM) as a Windows path, and the untrusted CA's.
std::wstring CaFile();
std::wstring UntrustedCaFile();

// Adds the test CA to the current user's "Root" store of the Wine prefix, once; afterwards
// HttpsUrl() passes WinHTTP's certificate checks. UntrustedHttpsUrl() never does.
bool TrustTestCa();

// Bytes [offset, offset + length) of the body that /bytes/<n> sends with seed=<seed>.
std::string Pattern(size_t offset, size_t length, unsigned seed = 0);

// A tag no other test and no other run of this process uses, for /tag=<t>/... and Stats().
std::wstring NewTag(const wchar_t* hint);

struct Stats {
  unsigned requests = 0;     // requests that carried the tag
  unsigned connections = 0;  // distinct connections they came on
  unsigned active = 0;       // in progress now (may lag the client by a moment)
  unsigned peak = 0;         // most in progress at once
};
Stats ReadStats(const std::wstring& tag);

struct Response {
  DWORD error = 0;      // the first failing WinHTTP call's error, 0 when the whole body arrived
  DWORD status = 0;     // HTTP status, 0 when none arrived
  std::string headers;  // raw response headers (CRLF form, ANSI)
  std::string body;     // the body bytes read until the error or the end
};
// A plain WinHTTP GET with the given WINHTTP_OPTION_SECURITY_FLAGS (0 = none set), the given
// connect, send and receive time-outs (WinHttpSetTimeouts), and, when not 0, the given
// WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT; WinHTTP's default redirect policy. A tool for tests,
// independent of the updater's own engine.
Response Get(const std::wstring& url, DWORD securityFlags = 0, int timeoutMs = 5000,
             int responseTimeoutMs = 0);

}  // namespace TestServer
