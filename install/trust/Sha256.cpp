/*
 * Computes SHA-256 digests with CNG, for data handed over in pieces or for a whole file. The hash
 * handle doubles as the state: it exists from a successful Begin until Finish or the first
 * failure, and without it Add and Finish report failure. The file functions run one such cycle
 * over a read loop.
 */
#include "install/trust/Sha256.h"

#include <bcrypt.h>

#include <vector>

#include "base/HeldFile.h"

namespace {

constexpr DWORD kDigestBytes = 32;
// The package is read in pieces, so hashing needs no more memory however large it is.
constexpr DWORD kReadBytes = 64 * 1024;

}  // namespace

bool CSha256::Begin() {
  // Drops an unfinished digest, so a failed Begin cannot leave the old one in use.
  hash_.reset();
  if (!algorithm_) {
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    if (BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0) != 0) {
      return false;
    }
    algorithm_.reset(algorithm);
  }
  BCRYPT_HASH_HANDLE hash = nullptr;
  if (BCryptCreateHash(algorithm_.get(), &hash, nullptr, 0, nullptr, 0, 0) != 0) return false;
  hash_.reset(hash);
  return true;
}

bool CSha256::Add(const void* data, size_t size) {
  const UCHAR* bytes = static_cast<const UCHAR*>(data);
  while (hash_ && size > 0) {
    // CNG takes a 32-bit length, so larger data is split: 150000 bytes go as 65536, 65536 and
    // 18928.
    const ULONG piece = size > kReadBytes ? kReadBytes : static_cast<ULONG>(size);
    if (BCryptHashData(hash_.get(), const_cast<UCHAR*>(bytes), piece, 0) != 0) hash_.reset();
    bytes += piece;
    size -= piece;
  }
  return static_cast<bool>(hash_);
}

std::string CSha256::Finish() {
  UCHAR digest[kDigestBytes] = {};
  const bool done = hash_ && BCryptFinishHash(hash_.get(), digest, kDigestBytes, 0) == 0;
  // A finished CNG hash takes no more data; the next digest needs a new Begin.
  hash_.reset();
  if (!done) return std::string();
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  for (UCHAR byte : digest) {
    hex.push_back(kHex[byte >> 4]);
    hex.push_back(kHex[byte & 0x0F]);
  }
  return hex;
}

std::string Sha256OfFile(const std::wstring& path) {
  // Sharing for reading alone keeps writers out while the file is hashed.
  CHeldFile file;
  return OpenAt(path, GENERIC_READ, FILE_SHARE_READ, file) == 0 && file.kind() == HeldKind::kFile
             ? Sha256OfOpenFile(file.handle())
             : std::string();
}

std::string Sha256OfOpenFile(HANDLE file) {
  LARGE_INTEGER start = {};
  CSha256 sha;
  if (!SetFilePointerEx(file, start, nullptr, FILE_BEGIN) || !sha.Begin()) return std::string();
  std::vector<UCHAR> buffer(kReadBytes);
  for (;;) {
    DWORD read = 0;
    if (!ReadFile(file, buffer.data(), kReadBytes, &read, nullptr)) return std::string();
    // A successful read of zero bytes marks the end of the file.
    if (read == 0) break;
    if (!sha.Add(buffer.data(), read)) return std::string();
  }
  return sha.Finish();
}
