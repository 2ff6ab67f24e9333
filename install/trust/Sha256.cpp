#include "install/trust/Sha256.h"

#include <windows.h>
#include <bcrypt.h>

#include <vector>

#include "base/UniqueHandle.h"

namespace {

constexpr DWORD kDigestBytes = 32;
// The package is read in pieces, so hashing needs no more memory however large it is.
constexpr DWORD kReadBytes = 64 * 1024;

}  // namespace

std::string Sha256OfFile(const std::wstring& path) {
  UniqueFile file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  return file ? Sha256OfOpenFile(file.get()) : std::string();
}

std::string Sha256OfOpenFile(HANDLE file) {
  LARGE_INTEGER start = {};
  if (!SetFilePointerEx(file, start, nullptr, FILE_BEGIN)) return std::string();

  BCRYPT_ALG_HANDLE rawAlgorithm = nullptr;
  if (BCryptOpenAlgorithmProvider(&rawAlgorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0) != 0) {
    return std::string();
  }
  UniqueAlgorithm algorithm(rawAlgorithm);
  BCRYPT_HASH_HANDLE rawHash = nullptr;
  if (BCryptCreateHash(algorithm.get(), &rawHash, nullptr, 0, nullptr, 0, 0) != 0) {
    return std::string();
  }
  UniqueHash hash(rawHash);

  std::vector<UCHAR> buffer(kReadBytes);
  for (;;) {
    DWORD read = 0;
    if (!ReadFile(file, buffer.data(), kReadBytes, &read, nullptr)) return std::string();
    if (read == 0) break;
    if (BCryptHashData(hash.get(), buffer.data(), read, 0) != 0) return std::string();
  }
  UCHAR digest[kDigestBytes] = {};
  if (BCryptFinishHash(hash.get(), digest, kDigestBytes, 0) != 0) return std::string();

  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  for (UCHAR byte : digest) {
    hex.push_back(kHex[byte >> 4]);
    hex.push_back(kHex[byte & 0x0F]);
  }
  return hex;
}
