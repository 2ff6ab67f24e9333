// The real updater carrying a package key (the test key pair made with openssl): a package
// comes with its signature beside it, or with none, one by another key, one with a bit flipped,
// one cut short, one of another package. Only a good signature lets it into the install
// directory; anything else is a failed download, the directory untouched. A copy without a key
// does not look for a signature at all.
#include <gtest/gtest.h>

#include "tests/fault/FaultCase.h"
#include "tests/support/PackageKeys.h"
#include "tests/support/TestServer.h"

namespace fault {
namespace {

enum class Signature { kGood, kNone, kOtherKey, kFlippedBit, kTruncated, kOtherPackage, kHuge };

// Serves the reference package as a release (or `served`, when given) with a signature of the
// kind asked for beside it, and gives the updater the test key unless `withKey` is false. A
// release that goes in leaves its manifest in the reserved folder.
void Signed(Scene& s, Signature kind, bool withKey = true, const std::wstring& query = L"",
            const std::string& served = "") {
  if (withKey) {
    ASSERT_TRUE(s.box.SetPackageKey(testkeys::PublicKeyBlob(testkeys::kSigning)));
  }
  const std::wstring package = s.box.ServedDir() + L"\\signed.zip";
  ASSERT_TRUE(WriteFileBytes(package, ReleasePackage()));
  if (s.expectedInstall) (*s.expectedInstall)[kInstalledManifest] = ReleaseManifestOf("1.1");
  std::string signature = testkeys::Sign(package, testkeys::kSigning);
  ASSERT_FALSE(signature.empty()) << "openssl made no signature";
  switch (kind) {
    case Signature::kGood:
    case Signature::kNone:
      break;
    case Signature::kOtherKey:
      signature = testkeys::Sign(package, testkeys::kOther);
      break;
    case Signature::kFlippedBit:
      signature[signature.size() / 2] = static_cast<char>(signature[signature.size() / 2] ^ 0x10);
      break;
    case Signature::kTruncated:
      signature.resize(signature.size() - 3);
      break;
    case Signature::kOtherPackage: {
      const std::wstring other = s.box.ServedDir() + L"\\other.zip";
      ASSERT_TRUE(WriteFileBytes(other, ReleasePackage() + "another package"));
      signature = testkeys::Sign(other, testkeys::kSigning);
      break;
    }
    case Signature::kHuge:
      signature = signature + std::string(100000, '\x30');
      break;
  }
  if (kind != Signature::kNone) {
    ASSERT_TRUE(WriteFileBytes(package + L".sig", signature));
  }
  // The package the server sends may differ from the one that was signed.
  if (!served.empty()) {
    ASSERT_TRUE(WriteFileBytes(package, served));
  }
  s.url = TestServer::FileUrl(package, L"/tag=" + s.tag) + query;
}

std::string Tampered() {
  std::string bytes = ReleasePackage();
  bytes[bytes.size() / 3] = static_cast<char>(bytes[bytes.size() / 3] ^ 0x01);
  return bytes;
}

const FaultCase kSignatureCases[] = {
    {"SignedPackage", [](Scene& s) { Signed(s, Signature::kGood); }, Outcome::kFinished},
    {"SignedPackageBehindAQuery",
     [](Scene& s) { Signed(s, Signature::kGood, true, L"?token=abc&expires=1"); },
     Outcome::kFinished},
    {"SignedPackageWithItsDigest",
     [](Scene& s) {
       Signed(s, Signature::kGood);
       const std::string hex = Sha256Hex(ReleasePackage());
       s.sha256 = std::wstring(hex.begin(), hex.end());
     },
     Outcome::kFinished},
    {"SignedPackageWithAnotherDigest",
     [](Scene& s) {
       Signed(s, Signature::kGood);
       s.sha256 = std::wstring(64, L'0');
     },
     Outcome::kFailure, FailureCause::kPackageDamaged},
    {"MissingSignature", [](Scene& s) { Signed(s, Signature::kNone); }, Outcome::kFailure,
     FailureCause::kBadSignature},
    {"SignatureByAnotherKey", [](Scene& s) { Signed(s, Signature::kOtherKey); }, Outcome::kFailure,
     FailureCause::kBadSignature},
    {"SignatureWithAFlippedBit", [](Scene& s) { Signed(s, Signature::kFlippedBit); },
     Outcome::kFailure, FailureCause::kBadSignature},
    {"TruncatedSignature", [](Scene& s) { Signed(s, Signature::kTruncated); }, Outcome::kFailure,
     FailureCause::kBadSignature},
    {"SignatureOfAnotherPackage", [](Scene& s) { Signed(s, Signature::kOtherPackage); },
     Outcome::kFailure, FailureCause::kBadSignature},
    {"SignatureFarTooLong", [](Scene& s) { Signed(s, Signature::kHuge); }, Outcome::kFailure,
     FailureCause::kBadSignature},
    {"PackageChangedAfterSigning",
     [](Scene& s) { Signed(s, Signature::kGood, true, L"", Tampered()); }, Outcome::kFailure,
     FailureCause::kBadSignature},
    {"SignedPackageOverHttps",
     [](Scene& s) {
       Signed(s, Signature::kGood);
       ASSERT_TRUE(TestServer::TrustTestCa());
       s.url = TestServer::HttpsUrl(s.url.substr(TestServer::Url(L"").size()));
     },
     Outcome::kFinished},
    // Without a key the updater behaves as before: no signature is asked for.
    {"NoKeyNoSignatureAskedFor", [](Scene& s) { Signed(s, Signature::kNone, false); },
     Outcome::kFinished},
    {"NoKeyBadSignatureIgnored", [](Scene& s) { Signed(s, Signature::kFlippedBit, false); },
     Outcome::kFinished},
};

class SignatureFaults : public testing::TestWithParam<FaultCase> {};

TEST_P(SignatureFaults, EndsAsTheUserMustSee) { RunCase(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Signature, SignatureFaults, testing::ValuesIn(kSignatureCases));

}  // namespace
}  // namespace fault
