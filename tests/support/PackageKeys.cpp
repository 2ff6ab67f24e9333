/*
 * Finds the test key files from the running program's own location and gets signatures from the
 * test server. The public key is read straight from disk, while for signing only the private key's
 * path goes into the server's URL. Failures to read or sign come back as an empty string.
 */
#include "tests/support/PackageKeys.h"

#include <windows.h>

#include "base/UniqueHandle.h"
#include "tests/support/TestServer.h"

namespace testkeys {
namespace {

std::wstring KeyDirectory() {
  std::wstring path(32768, L'\0');
  // The returned length leaves out the terminating NUL, so this trims the buffer to the path
  // itself.
  path.resize(GetModuleFileNameW(nullptr, &path[0], static_cast<DWORD>(path.size())));
  // build/bin/<test>.exe -> build/test-keys
  path.resize(path.find_last_of(L'\\'));
  return path.substr(0, path.find_last_of(L'\\')) + L"\\test-keys";
}

}  // namespace

std::wstring PrivateKeyPath(const wchar_t* name) { return KeyDirectory() + L"\\" + name + L".pem"; }

std::string PublicKeyBlob(const wchar_t* name) {
  UniqueFile file(CreateFileW((KeyDirectory() + L"\\" + name + L".bin").c_str(), GENERIC_READ,
                              FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                              nullptr));
  if (!file) return std::string();
  std::string bytes(256, '\0');
  DWORD got = 0;
  if (!ReadFile(file.get(), &bytes[0], static_cast<DWORD>(bytes.size()), &got, nullptr)) {
    return std::string();
  }
  // Cuts the 256-byte buffer down to what was read, so no padding zeros follow the key.
  bytes.resize(got);
  return bytes;
}

std::string Sign(const std::wstring& path, const wchar_t* name) {
  const std::wstring url = TestServer::SignatureUrl(path, PrivateKeyPath(name));
  if (url.empty()) return std::string();
  const TestServer::Response response = TestServer::Get(url);
  // The status counts as well, since an error answer also has a body, which would otherwise pass
  // as a signature.
  return response.error == 0 && response.status == 200 ? response.body : std::string();
}

}  // namespace testkeys
