/*
 * Locates the local test server and gives tests its URLs, certificate paths and counters. The port
 * file is parsed once, on first use, into one shared table that the port, URL and CA functions
 * read through Ports(). A missing value does not stop a caller: it reads as empty text or port 0,
 * so Ready() has to be checked before a URL means anything. Get() does not use the table; it runs
 * one blocking request for whatever URL it receives, and ReadStats() is built on it.
 */
#include "tests/support/TestServer.h"

#include <wincrypt.h>
#include <winhttp.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "base/TextEncoding.h"
#include "tests/support/TestFiles.h"

namespace TestServer {
namespace {

// The period of the server's byte pattern: a prime, so that a lost or doubled piece of any
// power-of-two size shows as wrong bytes.
constexpr unsigned kPatternPeriod = 251;

// When a required key is missing, `ready` stays false but `values` keeps what was read, so single
// ports can still be looked up.
struct PortFile {
  bool ready = false;
  std::wstring problem;
  std::map<std::string, std::string> values;
};

// GetEnvironmentVariableW returns 0 for an unset variable and the needed size for one that does
// not fit, so both fall through to the default. There C:\b\bin\t.exe is cut to C:\b\bin, then to
// C:\b\, and becomes C:\b\test-server\ports.txt.
std::wstring PortFilePath() {
  wchar_t env[MAX_PATH] = {};
  DWORD n = GetEnvironmentVariableW(L"KIVARO_TEST_SERVER", env, MAX_PATH);
  if (n > 0 && n < MAX_PATH) return env;
  wchar_t self[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring path(self);
  path.erase(path.find_last_of(L'\\'));  // the program's folder, build\bin
  path.erase(path.find_last_of(L'\\') + 1);
  return path + L"test-server\\ports.txt";
}

// Threads that arrive during the first call wait for it. A failure is kept as well: a port file
// written later is not noticed by this process.
const PortFile& Ports() {
  static PortFile file;
  static std::once_flag once;
  std::call_once(once, [] {
    std::wstring path = PortFilePath();
    std::ifstream in(path.c_str());
    if (!in) {
      file.problem = L"no port file at " + path +
                     L": is the http_server fixture running (updater_http_tests in CMake)?";
      return;
    }
    std::string line;
    while (std::getline(in, line)) {
      // A carriage return left here would become the last character of the value and spoil the CA
      // path.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      // The first '=' splits the line, so a value may itself contain one. Lines without '=' are
      // skipped, and the last of several equal keys wins.
      size_t eq = line.find('=');
      if (eq != std::string::npos) file.values[line.substr(0, eq)] = line.substr(eq + 1);
    }
    // The lookup with [] adds an empty entry for a missing key, which Value() reports just like an
    // absent one. `untrusted_ca_win` is not required here, so UntrustedCaFile() can be empty
    // although Ready() is true.
    for (const char* key : {"http", "https", "https_untrusted", "closed", "ca_win"}) {
      if (file.values[key].empty()) {
        file.problem = L"the port file " + path + L" has no " + AnsiToWideString(key);
        return;
      }
    }
    file.ready = true;
  });
  return file;
}

std::string Value(const char* key) {
  auto it = Ports().values.find(key);
  return it == Ports().values.end() ? std::string() : it->second;
}

uint16_t Port(const char* key) { return static_cast<uint16_t>(std::atoi(Value(key).c_str())); }

std::wstring Origin(const wchar_t* scheme, uint16_t port) {
  return std::wstring(scheme) + L"://127.0.0.1:" + std::to_wstring(port);
}

struct InternetCloser {
  void operator()(void* h) const { WinHttpCloseHandle(h); }
};
using UniqueInternet = std::unique_ptr<void, InternetCloser>;

// The bytes are taken as unsigned because isalnum() and the table index need non-negative values:
// 0xE7 becomes %E7. The slash stays, so the result is still a path.
std::string PercentEncode(const std::string& path) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : path) {
    if (isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

}  // namespace

bool Ready() { return Ports().ready; }
std::wstring Problem() { return Ports().problem; }

uint16_t HttpPort() { return Port("http"); }
uint16_t HttpsPort() { return Port("https"); }
uint16_t UntrustedHttpsPort() { return Port("https_untrusted"); }
uint16_t ClosedPort() { return Port("closed"); }

std::wstring Url(const std::wstring& path) { return Origin(L"http", HttpPort()) + path; }
std::wstring HttpsUrl(const std::wstring& path) { return Origin(L"https", HttpsPort()) + path; }
std::wstring UntrustedHttpsUrl(const std::wstring& path) {
  return Origin(L"https", UntrustedHttpsPort()) + path;
}
std::wstring ClosedPortUrl(const std::wstring& path) {
  return Origin(L"http", ClosedPort()) + path;
}

namespace {

// Wine's own mapping of a Windows path to its Unix name (the one the server sees),
// percent-encoded; empty when it has none.
std::wstring EncodedUnixPath(const std::wstring& windowsPath) {
  using UnixName = char*(CDECL*)(const wchar_t*);
  // Only Wine's kernel32 exports this function; elsewhere the lookup gives null and the path
  // counts as having no Unix name.
  FARPROC proc = GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name");
  auto unixName = reinterpret_cast<UnixName>(reinterpret_cast<void*>(proc));
  if (!unixName) return std::wstring();
  char* name = unixName(windowsPath.c_str());
  if (!name) return std::wstring();
  std::string encoded = PercentEncode(name);
  // Wine allocates the name on the process heap, so it goes back there, after PercentEncode() has
  // copied it.
  HeapFree(GetProcessHeap(), 0, name);
  return AnsiToWideString(encoded);
}

}  // namespace

// The Unix path brings its own leading slash: options "/cut=100" and the path "/t/a.zip" end in
// "/cut=100/file/t/a.zip".
std::wstring FileUrl(const std::wstring& windowsPath, const std::wstring& options) {
  const std::wstring path = EncodedUnixPath(windowsPath);
  return path.empty() ? std::wstring() : Url(options + L"/file" + path);
}

std::wstring SignatureUrl(const std::wstring& windowsPath, const std::wstring& keyPath) {
  const std::wstring file = FileUrl(windowsPath);
  const std::wstring key = EncodedUnixPath(keyPath);
  return file.empty() || key.empty() ? std::wstring() : file + L"?sign=" + key;
}

std::wstring CaFile() {
  std::wstring path;
  return Utf8ToWide(Value("ca_win"), path) ? path : std::wstring();
}

std::wstring UntrustedCaFile() {
  std::wstring path;
  return Utf8ToWide(Value("untrusted_ca_win"), path) ? path : std::wstring();
}

// The PEM text is decoded twice, first for the size alone and then into a buffer of that size. An
// unreadable file or text without PEM header lines ends in false before the store is opened.
bool TrustTestCa() {
  std::string pem;
  DWORD size = 0;
  if (!testfiles::ReadWholeFile(CaFile(), pem) || pem.empty() ||
      !CryptStringToBinaryA(pem.c_str(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER,
                            nullptr, &size, nullptr, nullptr)) {
    return false;
  }
  std::vector<BYTE> der(size);
  if (!CryptStringToBinaryA(pem.c_str(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER,
                            der.data(), &size, nullptr, nullptr)) {
    return false;
  }
  HCERTSTORE store =
      CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"Root");
  if (!store) return false;
  // With CERT_STORE_ADD_USE_EXISTING a repeated call succeeds and leaves the certificate already
  // there in place.
  BOOL added = CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der.data(), size,
                                                CERT_STORE_ADD_USE_EXISTING, nullptr);
  CertCloseStore(store, 0);
  return added != FALSE;
}

// Each byte depends on its absolute position, so a piece equals the same slice of the whole body:
// Pattern(250, 3) is 250, 0, 1. The seed shifts the sequence.
std::string Pattern(size_t offset, size_t length, unsigned seed) {
  std::string bytes(length, '\0');
  for (size_t i = 0; i < length; ++i) {
    bytes[i] = static_cast<char>((offset + i + seed) % kPatternPeriod);
  }
  return bytes;
}

// The process id separates programs running together, the tick count separates runs that get the
// same id, and the counter separates calls within one tick.
std::wstring NewTag(const wchar_t* hint) {
  static LONG counter = 0;
  return std::wstring(hint) + L"-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
         std::to_wstring(GetTickCount()) + L"-" + std::to_wstring(InterlockedIncrement(&counter));
}

// With an empty body sscanf stores nothing and the counters stay 0.
Stats ReadStats(const std::wstring& tag) {
  Stats stats;
  Response r = Get(Url(L"/stats/" + tag));
  std::sscanf(r.body.c_str(), "requests=%u connections=%u active=%u peak=%u", &stats.requests,
              &stats.connections, &stats.active, &stats.peak);
  return stats;
}

// Each failing step stores GetLastError() before the handles close, since closing could change it.
// An HTTP status such as 404 is not an error here: `error` stays 0 and `status` tells.
Response Get(const std::wstring& url, DWORD securityFlags, int timeoutMs, int responseTimeoutMs) {
  Response r;
  URL_COMPONENTS parts = {};
  parts.dwStructSize = sizeof(parts);
  // A length of -1 with a null pointer makes WinHttpCrackUrl point into `url` instead of copying.
  // The parts are not null-terminated, so they are used with their lengths.
  parts.dwHostNameLength = static_cast<DWORD>(-1);
  parts.dwUrlPathLength = static_cast<DWORD>(-1);
  parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (!WinHttpCrackUrl(url.c_str(), 0, 0, &parts)) {
    r.error = GetLastError();
    return r;
  }
  std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
  // The query directly follows the path in the URL, so one string covers both: "/file/a?sign=/k"
  // is 7 + 8 characters.
  std::wstring object(parts.lpszUrlPath, parts.dwUrlPathLength + parts.dwExtraInfoLength);
  UniqueInternet session(WinHttpOpen(L"KivaroTestServer", WINHTTP_ACCESS_TYPE_NO_PROXY,
                                     WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
  if (!session) {
    r.error = GetLastError();
    return r;
  }
  WinHttpSetTimeouts(session.get(), 0, timeoutMs, timeoutMs, timeoutMs);
  UniqueInternet connection(WinHttpConnect(session.get(), host.c_str(), parts.nPort, 0));
  if (!connection) {
    r.error = GetLastError();
    return r;
  }
  DWORD flags = parts.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0;
  UniqueInternet request(WinHttpOpenRequest(connection.get(), L"GET", object.c_str(), nullptr,
                                            WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                            flags));
  if (!request) {
    r.error = GetLastError();
    return r;
  }
  if (responseTimeoutMs != 0) {
    DWORD ms = static_cast<DWORD>(responseTimeoutMs);
    WinHttpSetOption(request.get(), WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &ms, sizeof(ms));
  }
  // This has to precede the send, during which the TLS handshake checks the certificate.
  if (securityFlags != 0) {
    WinHttpSetOption(request.get(), WINHTTP_OPTION_SECURITY_FLAGS, &securityFlags,
                     sizeof(securityFlags));
  }
  if (!WinHttpSendRequest(request.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA,
                          0, 0, 0) ||
      !WinHttpReceiveResponse(request.get(), nullptr)) {
    r.error = GetLastError();
    return r;
  }
  DWORD status = 0;
  DWORD size = sizeof(status);
  if (WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                          WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX)) {
    r.status = status;
  }
  // This call is meant to fail: without a buffer it only reports the needed size in bytes. After
  // the second call the size excludes the terminator, and the resize drops the spare characters.
  size = 0;
  WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX,
                      WINHTTP_NO_OUTPUT_BUFFER, &size, WINHTTP_NO_HEADER_INDEX);
  std::wstring headers(size / sizeof(wchar_t) + 1, L'\0');
  if (WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_RAW_HEADERS_CRLF,
                          WINHTTP_HEADER_NAME_BY_INDEX, &headers[0], &size,
                          WINHTTP_NO_HEADER_INDEX)) {
    headers.resize(size / sizeof(wchar_t));
    r.headers = WideToAnsiString(headers);
  }
  std::vector<char> buffer(65536);
  for (;;) {
    DWORD read = 0;
    if (!WinHttpReadData(request.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &read)) {
      r.error = GetLastError();
      return r;
    }
    // A successful read of zero bytes is the end of the body. A failed read returns above with the
    // bytes received so far still in `body`.
    if (read == 0) return r;
    r.body.append(buffer.data(), read);
  }
}

}  // namespace TestServer
