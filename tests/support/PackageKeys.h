// Key pairs for signed packages, made with openssl when the tests are built (build/test-keys):
// "signing" signs the packages the tests serve; "other" is a key of the same kind whose
// signatures the updater must not take.
#pragma once

#include <string>

namespace testkeys {

constexpr wchar_t kSigning[] = L"signing";
constexpr wchar_t kOther[] = L"other";

// The PEM private key of the pair.
std::wstring PrivateKeyPath(const wchar_t* name);
// The public key as the updater carries it (resource "RES_KEY" 101); empty when it is missing.
std::string PublicKeyBlob(const wchar_t* name);
// The signature of the file at `path` by the pair's private key, made by openssl (through the
// test server), in DER; empty when it could not be made.
std::string Sign(const std::wstring& path, const wchar_t* name);

}  // namespace testkeys
