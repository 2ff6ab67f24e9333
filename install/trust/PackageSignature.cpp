/*
 * Decides whether a downloaded package was signed by the key built into the program. The key comes
 * from a resource, the signature from a URL derived from the package's, and the digest from the
 * caller as hexadecimal text. All three are checked for exact form and turned into the fixed-size
 * binary CNG takes before a provider is opened. The functions share no state, and a failure at any
 * step of the verification gives the same false as a wrong signature.
 */
#include "install/trust/PackageSignature.h"

#include <bcrypt.h>

#include <cstring>

#include "base/UniqueHandle.h"
#include "resources/resource.h"

namespace {

constexpr size_t kCoordinateBytes = 32;
constexpr size_t kDigestBytes = 32;
constexpr unsigned char kDerSequence = 0x30;
constexpr unsigned char kDerInteger = 0x02;

// One INTEGER at `pos`, appended to `out` as exactly 32 bytes; `pos` moves past it.
bool TakeInteger(const std::string& der, size_t& pos, std::string& out) {
  if (pos + 2 > der.size() || static_cast<unsigned char>(der[pos]) != kDerInteger) return false;
  const size_t length = static_cast<unsigned char>(der[pos + 1]);
  pos += 2;
  // 33 bytes are 32 of value plus a sign byte; the limit also shuts out long-form lengths, which
  // start at 0x80. Refusing zero keeps the read of the first byte inside the INTEGER.
  if (length == 0 || length > kCoordinateBytes + 1 || pos + length > der.size()) return false;
  const unsigned char first = static_cast<unsigned char>(der[pos]);
  // Negative numbers and needless leading zeros are not DER: a second encoding of one signature.
  if (first & 0x80) return false;
  // 00 7F is refused because 7F alone says the same; 00 80 stays, since 80 alone would be
  // negative.
  if (length > 1 && first == 0 && !(static_cast<unsigned char>(der[pos + 1]) & 0x80)) return false;
  std::string value = der.substr(pos, length);
  // Only the sign's zero byte may stand before 32 bytes of coordinate.
  if (value.size() > kCoordinateBytes) {
    if (first != 0) return false;
    value.erase(0, 1);
  }
  // Padding goes in front because the number is big-endian: a 31-byte value gets one zero byte.
  out += std::string(kCoordinateBytes - value.size(), '\0') + value;
  pos += length;
  return true;
}

// On false, `bytes` may hold the digits read so far. "a7" becomes 10 * 16 + 7 = 167.
bool HexToBytes(const std::string& hex, std::string& bytes) {
  if (hex.size() != 2 * kDigestBytes) return false;
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  bytes.clear();
  for (size_t i = 0; i < hex.size(); i += 2) {
    const int high = nibble(hex[i]);
    const int low = nibble(hex[i + 1]);
    if (high < 0 || low < 0) return false;
    bytes.push_back(static_cast<char>(high * 16 + low));
  }
  return true;
}

bool IsP256PublicBlob(const std::string& blob) {
  // An 8-byte header and two 32-byte coordinates: 72 bytes.
  if (blob.size() != sizeof(BCRYPT_ECCKEY_BLOB) + 2 * kCoordinateBytes) return false;
  BCRYPT_ECCKEY_BLOB header;
  // Copied out because the string's bytes need not be aligned for the struct.
  memcpy(&header, blob.data(), sizeof header);
  return header.dwMagic == BCRYPT_ECDSA_PUBLIC_P256_MAGIC && header.cbKey == kCoordinateBytes;
}

}  // namespace

std::string PackagePublicKey(HMODULE module) {
  HRSRC info = FindResourceW(module, MAKEINTRESOURCEW(IDR_PACKAGE_KEY), L"RES_KEY");
  if (info == nullptr) return std::string();
  const DWORD size = SizeofResource(module, info);
  HGLOBAL loaded = LoadResource(module, info);
  const void* data = loaded != nullptr ? LockResource(loaded) : nullptr;
  // A key resource that cannot be read must not turn the check off: it verifies nothing.
  if (data == nullptr || size == 0) return std::string("unreadable key");
  // The size is passed along because a key blob may contain zero bytes.
  return std::string(static_cast<const char*>(data), size);
}

std::wstring SignatureUrl(const std::wstring& packageUrl) {
  const size_t tail = packageUrl.find_first_of(L"?#");
  if (tail == std::wstring::npos) return packageUrl + L".sig";
  return packageUrl.substr(0, tail) + L".sig" + packageUrl.substr(tail);
}

bool DecodeDerSignature(const std::string& der, std::string& rs) {
  // Two INTEGERs of at most 33 bytes each fit the short length form.
  if (der.size() < 2 || static_cast<unsigned char>(der[0]) != kDerSequence) return false;
  const size_t length = static_cast<unsigned char>(der[1]);
  // Two 32-byte INTEGERs take 2 * 34 = 68 bytes, so the length byte says 68 and `der` has 70.
  if ((length & 0x80) || length + 2 != der.size()) return false;
  std::string out;
  size_t pos = 2;
  // R must be taken before S: each call moves `pos` and appends to `out`.
  if (!TakeInteger(der, pos, out) || !TakeInteger(der, pos, out) || pos != der.size()) {
    return false;
  }
  rs = out;
  return true;
}

bool VerifyPackageSignature(const std::string& publicKey, const std::string& digestHex,
                            const std::string& der) {
  std::string digest;
  std::string rs;
  // Past this point `digest` has 32 bytes and `rs` 64, so taking the address of their first byte
  // is valid.
  if (!IsP256PublicBlob(publicKey) || !HexToBytes(digestHex, digest) ||
      !DecodeDerSignature(der, rs)) {
    return false;
  }
  BCRYPT_ALG_HANDLE rawAlgorithm = nullptr;
  if (BCryptOpenAlgorithmProvider(&rawAlgorithm, BCRYPT_ECDSA_P256_ALGORITHM, nullptr, 0) != 0) {
    return false;
  }
  // Declared before the key, so the key is destroyed first and the provider closed after it.
  UniqueAlgorithm algorithm(rawAlgorithm);
  BCRYPT_KEY_HANDLE rawKey = nullptr;
  std::string blob = publicKey;
  if (BCryptImportKeyPair(algorithm.get(), nullptr, BCRYPT_ECCPUBLIC_BLOB, &rawKey,
                          reinterpret_cast<PUCHAR>(&blob[0]), static_cast<ULONG>(blob.size()),
                          0) != 0) {
    return false;
  }
  UniqueKey key(rawKey);
  return BCryptVerifySignature(key.get(), nullptr, reinterpret_cast<PUCHAR>(&digest[0]),
                               static_cast<ULONG>(digest.size()), reinterpret_cast<PUCHAR>(&rs[0]),
                               static_cast<ULONG>(rs.size()), 0) == 0;
}
