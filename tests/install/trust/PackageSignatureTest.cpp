// Signed packages: the DER form openssl writes and every way it can be wrong, the signature's
// URL beside the package's, and real signatures made by openssl with the test keys, verified
// through CNG as the updater verifies them.
#include "install/trust/PackageSignature.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "install/trust/Sha256.h"
#include "tests/support/PackageKeys.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestServer.h"

namespace {

// Builds the string byte by byte, so zero bytes are kept; a plain literal passed as a C string
// would end at the first one. Taking int allows values above 0x7f without narrowing errors.
std::string Bytes(std::initializer_list<int> values) {
  std::string bytes;
  for (int v : values) bytes.push_back(static_cast<char>(v));
  return bytes;
}

// A DER INTEGER of `body`.
std::string Integer(const std::string& body) {
  return Bytes({0x02, static_cast<int>(body.size())}) + body;
}

// Like Integer, writes the length as one byte, which is valid DER only up to 127. The longest body
// here is 71 bytes: two full coordinates of 34 bytes with their headers, and a third integer of 3.
std::string Sequence(const std::string& body) {
  return Bytes({0x30, static_cast<int>(body.size())}) + body;
}

// Both start with a clear top bit, so they need no leading zero. They differ, so swapped halves
// would be noticed.
const std::string kR(32, '\x11');
const std::string kS(32, '\x22');
// A coordinate whose first bit is set needs a leading zero in DER.
const std::string kHighR = std::string(1, '\x80') + std::string(31, '\x33');

// rs is the expected output, r then s, each padded to 32 bytes. It stays empty for refused input,
// where it is not compared.
struct DerCase {
  const char* name;
  std::string der;
  bool accepted;
  std::string rs;
};

// The short pair is 30 07 02 01 05 02 02 07 08 and must become 31 zeros and 05, then 30 zeros and
// 07 08. In the wrong-length cases two one-byte integers take 6 bytes, so a length of 07 claims
// one too many and 05 one too few. The last case declares a five-byte integer with only two bytes
// left.
TEST(PackageSignature, DerForms) {
  const DerCase cases[] = {
      {"two full coordinates", Sequence(Integer(kR) + Integer(kS)), true, kR + kS},
      {"leading zero before a high bit",
       Sequence(Integer(std::string(1, '\0') + kHighR) + Integer(kS)), true, kHighR + kS},
      {"short coordinates are right-aligned", Sequence(Integer("\x05") + Integer("\x07\x08")), true,
       std::string(31, '\0') + "\x05" + std::string(30, '\0') + "\x07\x08"},
      {"empty", "", false, ""},
      {"not a sequence", Bytes({0x31, 0x06}) + Integer("\x01") + Integer("\x01"), false, ""},
      {"sequence length too long", Bytes({0x30, 0x07}) + Integer("\x01") + Integer("\x01"), false,
       ""},
      {"sequence length too short", Bytes({0x30, 0x05}) + Integer("\x01") + Integer("\x01"), false,
       ""},
      {"long length form", Bytes({0x30, 0x81, 0x06}) + Integer("\x01") + Integer("\x01"), false,
       ""},
      {"one integer only", Sequence(Integer(kR)), false, ""},
      {"three integers", Sequence(Integer(kR) + Integer(kS) + Integer("\x01")), false, ""},
      {"bytes after the sequence", Sequence(Integer(kR) + Integer(kS)) + std::string(1, '\0'),
       false, ""},
      {"not an integer", Sequence(Bytes({0x04, 0x01, 0x01}) + Integer(kS)), false, ""},
      {"empty integer", Sequence(Bytes({0x02, 0x00}) + Integer(kS)), false, ""},
      {"negative integer", Sequence(Integer(kHighR) + Integer(kS)), false, ""},
      {"needless leading zero", Sequence(Integer(std::string(1, '\0') + kR) + Integer(kS)), false,
       ""},
      {"coordinate of 33 bytes", Sequence(Integer(std::string(33, '\x11')) + Integer(kS)), false,
       ""},
      {"integer running past the end", Bytes({0x30, 0x04, 0x02, 0x05, 0x01, 0x01}), false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A marker value shows that a refused signature leaves the caller's string as it was, with no
    // half-decoded result.
    std::string rs = "untouched";
    EXPECT_EQ(DecodeDerSignature(c.der, rs), c.accepted);
    EXPECT_EQ(rs, c.accepted ? c.rs : "untouched");
  }
}

TEST(PackageSignature, UrlBesideThePackage) {
  const struct {
    const wchar_t* package;
    const wchar_t* signature;
  } cases[] = {
      {L"https://cdn.example/Kivaro-1.2.zip", L"https://cdn.example/Kivaro-1.2.zip.sig"},
      {L"https://cdn.example/pkg.zip?token=abc&e=1",
       L"https://cdn.example/pkg.zip.sig?token=abc&e=1"},
      {L"http://127.0.0.1:8080/a/b/pkg.zip#part", L"http://127.0.0.1:8080/a/b/pkg.zip.sig#part"},
      {L"https://cdn.example/get?file=pkg.zip", L"https://cdn.example/get.sig?file=pkg.zip"},
  };
  for (const auto& c : cases) EXPECT_EQ(SignatureUrl(c.package), c.signature) << c.package;
}

// Prepares a matching set for each test: a package of 100000 bytes, its digest, the public key and
// a signature over the file. The tests then change one part of the set at a time.
class SignatureVerify : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(TestServer::Ready()) << TestServer::Problem();
    package_ = dir_.path() + L"\\package.zip";
    HANDLE file = CreateFileW(package_.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    const std::string bytes = TestServer::Pattern(0, 100000);
    DWORD written = 0;
    WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    // The file was opened without sharing, so it must be closed before it can be opened again for
    // hashing and signing.
    CloseHandle(file);
    digest_ = Sha256OfFile(package_);
    key_ = testkeys::PublicKeyBlob(testkeys::kSigning);
    signature_ = testkeys::Sign(package_, testkeys::kSigning);
    // Without these checks a missing key or signature would go unnoticed in the refusal tests,
    // which would pass because empty input is refused too.
    ASSERT_EQ(key_.size(), 72u) << "the test key was not made";
    ASSERT_GE(signature_.size(), 8u) << "openssl made no signature";
  }

  testfiles::TempFolder dir_{L"signature"};
  std::wstring package_;
  std::string digest_;
  std::string key_;
  std::string signature_;
};

TEST_F(SignatureVerify, OpensslSignatureOfThePackageHolds) {
  EXPECT_TRUE(VerifyPackageSignature(key_, digest_, signature_));
  // Upper-case digits name the same digest.
  std::string upper = digest_;
  // The cast to unsigned char is needed because toupper is undefined for negative values other
  // than EOF.
  for (char& c : upper) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  EXPECT_TRUE(VerifyPackageSignature(key_, upper, signature_));
}

// Each case spoils just one of key, digest and signature and leaves the other two valid, so a
// refusal can be put down to that one input.
TEST_F(SignatureVerify, EveryWrongSignatureIsRefused) {
  std::string otherDigest = digest_;
  // Swaps one digit for another valid one, so the digest is still well-formed hexadecimal but
  // names different content.
  otherDigest[10] = otherDigest[10] == '0' ? '1' : '0';
  const struct {
    const char* name;
    std::string key;
    std::string digest;
    std::string signature;
  } cases[] = {
      {"another key's signature", key_, digest_, testkeys::Sign(package_, testkeys::kOther)},
      {"the signature checked with another key", testkeys::PublicKeyBlob(testkeys::kOther), digest_,
       signature_},
      {"another package", key_, otherDigest, signature_},
      {"truncated by one byte", key_, digest_, signature_.substr(0, signature_.size() - 1)},
      {"truncated to half", key_, digest_, signature_.substr(0, signature_.size() / 2)},
      {"empty", key_, digest_, ""},
      {"no key blob", "", digest_, signature_},
      {"key blob cut short", key_.substr(0, 40), digest_, signature_},
      {"digest not hexadecimal", key_, std::string(64, 'x'), signature_},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(VerifyPackageSignature(c.key, c.digest, c.signature));
  }
}

// Runs over the whole encoding, headers and lengths as well as both integers, so a flip may be
// refused by the decoder or by the verification. Bit 13, for example, is mask 0x20 in byte 1. The
// size is read at run time because DER signatures vary in length.
TEST_F(SignatureVerify, AnyFlippedBitOfTheSignatureIsRefused) {
  for (size_t bit = 0; bit < signature_.size() * 8; ++bit) {
    std::string flipped = signature_;
    flipped[bit / 8] = static_cast<char>(flipped[bit / 8] ^ (1 << (bit % 8)));
    EXPECT_FALSE(VerifyPackageSignature(key_, digest_, flipped)) << "bit " << bit;
  }
}

// A module without a key yields an empty blob, which VerifyPackageSignature refuses, as the case
// with no key blob shows.
TEST(PackageSignature, ProgramWithoutAKeyCarriesNone) {
  EXPECT_TRUE(PackagePublicKey(GetModuleHandleW(nullptr)).empty());
}

}  // namespace
