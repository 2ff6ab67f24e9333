// Signed packages: the program may carry an ECDSA P-256 public key (resource "RES_KEY" 101, a
// BCRYPT_ECCPUBLIC_BLOB made at build time from a PEM file); when it does, every downloaded
// package must come with a signature by that key, which sits at the package's URL with ".sig"
// after its path, in the DER form `openssl dgst -sha256 -sign` writes.
#pragma once

#include <windows.h>

#include <string>

// A DER signature of P-256 is at most 72 bytes; anything much longer is no signature.
constexpr size_t kMaxSignatureBytes = 256;

// The key blob `module` carries; empty when it carries none. A resource that is there but is no
// P-256 public key blob comes back as it is, and then verifies nothing.
std::string PackagePublicKey(HMODULE module);

// `packageUrl` with ".sig" after its path; a query or a fragment stays behind it:
// ".../pkg.zip?token=x" gives ".../pkg.zip.sig?token=x".
std::wstring SignatureUrl(const std::wstring& packageUrl);

// The 64 bytes R||S of a DER signature (SEQUENCE of two positive INTEGERs, each 32 bytes at
// most, in their shortest form, and nothing after them). False for anything else.
[[nodiscard]] bool DecodeDerSignature(const std::string& der, std::string& rs);

// True when `der` is a signature by `publicKey` (a BCRYPT_ECCPUBLIC_BLOB of P-256) of the
// SHA-256 digest `digestHex` (64 hexadecimal digits, as Sha256OfFile gives it).
[[nodiscard]] bool VerifyPackageSignature(const std::string& publicKey,
                                          const std::string& digestHex, const std::string& der);
