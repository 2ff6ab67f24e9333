// The real updater against every way the package server lets it down: refused, error statuses,
// redirects, bodies cut off or without a length, stalls past the 5 s time-outs, TLS it must not
// trust. A transfer that breaks goes on from the bytes on disk where the server takes ranges,
// and is fetched whole again where it does not, up to 5 times. A download that fails never
// touches the install directory and ends in the failure message; a server that only takes the
// long way round still gives the finished state.
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "tests/fault/FaultCase.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestServer.h"

namespace fault {
namespace {

// Longer than every time-out of the download: a stall this long can only end by a time-out.
constexpr wchar_t kStallMs[] = L"30000";
// A server that never answers fails the pace rule after its 30 s window; the case waits
// beyond that, and no longer.
constexpr DWORD kStallPatienceMs = 42000;
// A trickle must end in the failure message within about 40 s.
constexpr DWORD kTricklePatienceMs = 42000;
// Five resumes wait 1 + 2 + 4 + 8 + 16 s before the download gives up.
constexpr DWORD kResumesPatienceMs = 50000;

std::wstring Half() { return std::to_wstring(ReferencePackage().size() / 2); }

// The server's own path of the reference package, served as the case's.
std::wstring PackagePath(Scene& s, const std::wstring& options = L"") {
  return s.Serve(ReferencePackage(), options).substr(TestServer::Url(L"").size());
}

std::wstring Redirect(Scene& s, const wchar_t* code) {
  return TestServer::Url(std::wstring(L"/redirect/") + code + PackagePath(s));
}

// A server that takes ranges and names its package by a strong ETag.
std::wstring Ranged(const std::wstring& etags = L"p1") { return L"/ranges/etag=" + etags; }

// The request for the second half, as the log shows it.
std::string SecondHalfAnswer(int status) {
  return "download request for bytes " + std::to_string(ReferencePackage().size() / 2) +
         "-: HTTP status " + std::to_string(status);
}

const FaultCase kServerCases[] = {
    {"ConnectionRefused", [](Scene& s) { s.url = TestServer::ClosedPortUrl(L"/Kivaro-1.1.zip"); },
     Outcome::kFailure, FailureCause::kDownload},
    {"NotFound", [](Scene& s) { s.url = s.Tagged(L"/status/404/Kivaro-1.1.zip"); },
     Outcome::kFailure, FailureCause::kDownload},
    {"ServerError", [](Scene& s) { s.url = s.Tagged(L"/status/500/Kivaro-1.1.zip"); },
     Outcome::kFailure, FailureCause::kDownload},
    {"PartialContentStatus", [](Scene& s) { s.url = s.Serve(ReferencePackage(), L"/status=206"); },
     Outcome::kFailure, FailureCause::kDownload},
    {"MovedPermanently", [](Scene& s) { s.url = Redirect(s, L"301"); }, Outcome::kFinished},
    {"Found", [](Scene& s) { s.url = Redirect(s, L"302"); }, Outcome::kFinished},
    {"TemporaryRedirect", [](Scene& s) { s.url = Redirect(s, L"307"); }, Outcome::kFinished},
    {"RedirectFromHttpToHttps",
     [](Scene& s) {
       ASSERT_TRUE(TestServer::TrustTestCa());
       s.url = TestServer::Url(L"/scheme=https/redirect/302" + PackagePath(s));
     },
     Outcome::kFinished},
    {"RedirectToNotFound",
     [](Scene& s) { s.url = TestServer::Url(L"/redirect/302/status/404/Kivaro-1.1.zip"); },
     Outcome::kFailure, FailureCause::kDownload},
    // Cut at half every time: the whole-file attempts all break, and after the fifth resume
    // the download gives up.
    {"BodyCutOffHalfWay",
     [](Scene& s) {
       s.url = s.Serve(ReferencePackage(), L"/cut=" + Half());
       s.patienceMs = kResumesPatienceMs;
       s.logHas = {"download: resume 5 of 5 from byte 0"};
     },
     Outcome::kFailure, FailureCause::kDownload},
    {"BodyCutOffHalfWayResumedWithRanges",
     [](Scene& s) {
       s.url = s.Serve(ReferencePackage(), Ranged() + L"/cut=" + Half() + L",-");
       s.logHas = {SecondHalfAnswer(206)};
     },
     Outcome::kFinished},
    {"BodyCutOffHalfWayFetchedWholeWithoutRanges",
     [](Scene& s) {
       s.url = s.Serve(ReferencePackage(), L"/etag=p1/cut=" + Half() + L",-");
       s.logHas = {"download: resume 1 of 5 from byte 0"};
     },
     Outcome::kFinished},
    {"BodyCutOffByResetResumed",
     [](Scene& s) {
       s.url = s.Serve(ReferencePackage(), Ranged() + L"/abort/cut=" + Half() + L",-");
     },
     Outcome::kFinished},
    {"BodyCutOffAfterHeadersFetchedAgain",
     [](Scene& s) { s.url = s.Serve(ReferencePackage(), L"/cut=0,-"); }, Outcome::kFinished},
    // The package changed between the cut and the resume: the If-Range brings the new one whole
    // (its first answer had a byte of its own, which a splice would have kept).
    {"ValidatorChangedBeforeTheResume",
     [](Scene& s) {
       s.url = s.Serve(ReferencePackage(), Ranged(L"p1,p2") + L"/flip=100,-/cut=" + Half() + L",-");
       s.logHas = {SecondHalfAnswer(200)};
     },
     Outcome::kFinished},
    {"NoContentLength", [](Scene& s) { s.url = s.Serve(ReferencePackage(), L"/nolength"); },
     Outcome::kFinished},
    // Without a length the early close looks like the end: the package is whole to the
    // download, and only its missing end record shows that it is not.
    {"NoContentLengthCutOff",
     [](Scene& s) {
       s.url = s.Serve(ReferencePackage(), L"/nolength/cut=" + Half());
       s.keptPackage = ReferencePackage().substr(0, ReferencePackage().size() / 2);
     },
     Outcome::kFailure, FailureCause::kPackageDamaged},
    {"Chunked", [](Scene& s) { s.url = s.Serve(ReferencePackage(), L"/chunked/chunk=50000"); },
     Outcome::kFinished},
    // The same for a chunked body that breaks off between its chunks, from a server without
    // ranges: WinHTTP under Wine shows that break as the body's end.
    {"ChunkedCutOff",
     [](Scene& s) {
       s.url = s.Serve(ReferencePackage(), L"/chunked/chunk=50000/cut=" + Half());
       s.keptPackage = ReferencePackage().substr(0, ReferencePackage().size() / 2);
     },
     Outcome::kFailure, FailureCause::kPackageDamaged},
    // Where the server takes ranges, the request for what would follow finds the rest.
    {"ChunkedCutOffResumed",
     [](Scene& s) {
       s.url =
           s.Serve(ReferencePackage(), Ranged() + L"/chunked/chunk=50000/cut=" + Half() + L",-");
       s.logHas = {SecondHalfAnswer(206)};
     },
     Outcome::kFinished},
    {"StallBeforeTheHeaders",
     [](Scene& s) {
       s.url = s.Tagged(std::wstring(L"/stall/") + kStallMs);
       s.patienceMs = kStallPatienceMs;
     },
     Outcome::kFailure, FailureCause::kDownloadStalled},
    {"StallInTheBodyResumed",
     [](Scene& s) {
       s.url = s.Serve(ReferencePackage(), Ranged() + L"/at=" + Half() + L"/stall=" + kStallMs);
       s.logHas = {SecondHalfAnswer(206)};
     },
     Outcome::kFinished},
    // 6 s of silence is more than the 5 s receive time-out and far within the pace rule.
    {"PauseOfSixSecondsMidBody",
     [](Scene& s) {
       s.url = s.Serve(ReferencePackage(), Ranged() + L"/at=" + Half() + L"/stall=6000");
     },
     Outcome::kFinished},
    {"FirstByteAfterSixSeconds",
     [](Scene& s) { s.url = s.Serve(ReferencePackage(), L"/delay=6000,-"); }, Outcome::kFinished},
    // A byte every 400 ms keeps every read inside its time-out: only the download's own
    // bound on its pace ends it, a little after its 30 s window.
    {"TricklingBody",
     [](Scene& s) {
       s.url = s.Serve(ReferencePackage(), L"/chunk=1/pause=400");
       s.patienceMs = kTricklePatienceMs;
     },
     Outcome::kFailure, FailureCause::kDownloadStalled},
    {"SlowBodyWithinTheTimeouts",
     [](Scene& s) { s.url = s.Serve(ReferencePackage(), L"/chunk=32768/pause=300"); },
     Outcome::kFinished},
    {"LateHeadersWithinTheTimeouts",
     [](Scene& s) { s.url = s.Serve(ReferencePackage(), L"/delay=2000"); }, Outcome::kFinished},
    // A length a single answer cannot carry, from a server that takes no ranges.
    {"LargerThanOneAnswerWithoutRanges",
     [](Scene& s) { s.url = s.Tagged(L"/bytes/2200000000/Kivaro-1.1.zip"); }, Outcome::kFailure,
     FailureCause::kPackageTooLarge},
    {"HttpsWithTheTrustedCertificate",
     [](Scene& s) {
       ASSERT_TRUE(TestServer::TrustTestCa());
       s.url = s.ServeHttps(ReferencePackage(), true);
     },
     Outcome::kFinished},
    {"HttpsWithAnUntrustedCertificate",
     [](Scene& s) { s.url = s.ServeHttps(ReferencePackage(), false); }, Outcome::kFailure,
     FailureCause::kDownload},
    {"PlainHttpToTheHttpsPort",
     [](Scene& s) {
       s.url = L"http://127.0.0.1:" + std::to_wstring(TestServer::HttpsPort()) + PackagePath(s);
     },
     Outcome::kFailure, FailureCause::kDownload},
};

class ServerFaults : public testing::TestWithParam<FaultCase> {};

TEST_P(ServerFaults, EndsAsTheUserMustSee) { RunCase(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Server, ServerFaults, testing::ValuesIn(kServerCases));

// The little-endian bytes of `value`, `bytes` wide.
std::string LE(uint64_t value, int bytes) {
  std::string out;
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>(value >> (8 * i)));
  return out;
}

// A zip64 package of one stored entry of `size` zero bytes, its data a hole in a sparse file:
// the disk holds only its records.
bool WriteSparseZip64(const std::wstring& path, const std::string& name, uint64_t size) {
  std::vector<unsigned char> zeros(1 << 20);
  uLong crc = crc32(0, Z_NULL, 0);
  for (uint64_t left = size; left > 0;) {
    const uInt piece = static_cast<uInt>(std::min<uint64_t>(left, zeros.size()));
    crc = crc32(crc, zeros.data(), piece);
    left -= piece;
  }
  const std::string sizes = LE(size, 8) + LE(size, 8);
  const std::string local = LE(0x04034b50, 4) + LE(45, 2) + LE(0, 2) + LE(0, 2) + LE(0, 4) +
                            LE(crc, 4) + LE(0xFFFFFFFFu, 4) + LE(0xFFFFFFFFu, 4) +
                            LE(name.size(), 2) + LE(20, 2) + name + LE(1, 2) + LE(16, 2) + sizes;
  const std::string central = LE(0x02014b50, 4) + LE(45, 2) + LE(45, 2) + LE(0, 2) + LE(0, 2) +
                              LE(0, 4) + LE(crc, 4) + LE(0xFFFFFFFFu, 4) + LE(0xFFFFFFFFu, 4) +
                              LE(name.size(), 2) + LE(20, 2) + LE(0, 2) + LE(0, 2) + LE(0, 2) +
                              LE(0, 4) + LE(0, 4) + name + LE(1, 2) + LE(16, 2) + sizes;
  const uint64_t centralAt = local.size() + size;
  const uint64_t end64At = centralAt + central.size();
  const std::string tail = LE(0x06064b50, 4) + LE(44, 8) + LE(45, 2) + LE(45, 2) + LE(0, 4) +
                           LE(0, 4) + LE(1, 8) + LE(1, 8) + LE(central.size(), 8) +
                           LE(centralAt, 8) + LE(0x07064b50, 4) + LE(0, 4) + LE(end64At, 8) +
                           LE(1, 4) + LE(0x06054b50, 4) + LE(0, 2) + LE(0, 2) + LE(1, 2) +
                           LE(1, 2) + LE(central.size(), 4) + LE(0xFFFFFFFFu, 4) + LE(0, 2);
  const UniqueFile file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
  DWORD written = 0;
  LARGE_INTEGER at = {};
  at.QuadPart = static_cast<LONGLONG>(centralAt);
  const std::string records = central + tail;
  return file &&
         WriteFile(file.get(), local.data(), static_cast<DWORD>(local.size()), &written, nullptr) &&
         SetFilePointerEx(file.get(), at, nullptr, FILE_BEGIN) &&
         WriteFile(file.get(), records.data(), static_cast<DWORD>(records.size()), &written,
                   nullptr) &&
         written == records.size();
}

// 2 GiB and 64 MiB: more than one answer may carry, so the package comes in ranged pieces, and
// its entry needs zip64.
constexpr uint64_t kLargeEntryBytes = (2ull << 30) + (64ull << 20);

// A package beyond 2 GiB from a server that takes ranges installs: the download in pieces
// below 2^31-1 bytes, the unpack of a zip64 entry.
TEST(ServerLargePackage, InstallsInRangedPieces) {
  const FaultCase large{"LargePackage",
                        [](Scene& s) {
                          const std::wstring package = s.box.ServedDir() + L"\\large.zip";
                          ASSERT_TRUE(testfiles::CreateDirectoryChain(s.box.ServedDir()));
                          ASSERT_TRUE(WriteSparseZip64(package, "large.bin", kLargeEntryBytes));
                          s.url = TestServer::FileUrl(
                              package, L"/tag=" + s.tag + L"/ranges/etag=large/chunk=1048576");
                          s.ExpectUpdated(Files());
                          s.unchecked = {L"large.bin"};
                          s.patienceMs = 300000;
                          s.logHas = {"download request for bytes 0-2147483645: HTTP status 206"};
                        },
                        Outcome::kFinished};
  Scene scene;
  PrepareScene(scene, large);
  ASSERT_FALSE(testing::Test::HasFatalFailure());
  // The download and the unpacked entry each take the entry's size on the disk, the hole of the
  // served package none.
  ULARGE_INTEGER free = {};
  ASSERT_TRUE(GetDiskFreeSpaceExW(scene.box.root().c_str(), &free, nullptr, nullptr));
  if (free.QuadPart < 2 * kLargeEntryBytes + (1ull << 30)) {
    GTEST_SKIP() << "the disk holds " << (free.QuadPart >> 20) << " MiB free, the case needs "
                 << ((2 * kLargeEntryBytes + (1ull << 30)) >> 20);
  }
  RunScene(scene);
  WIN32_FILE_ATTRIBUTE_DATA data = {};
  ASSERT_TRUE(GetFileAttributesExW((scene.installDir + L"\\large.bin").c_str(),
                                   GetFileExInfoStandard, &data));
  EXPECT_EQ((static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow,
            kLargeEntryBytes);
}

// A run whose download broke and then met a server error keeps the part and its record; the
// next run of the same package (another query: a new token) goes on from it.
TEST(ServerResumeAcrossRuns, SecondRunGoesOnFromTheFirstRunsPart) {
  const FaultCase first{
      "FirstRun",
      [](Scene& s) {
        s.url = s.Serve(ReferencePackage(), Ranged() + L"/cut=" + Half() + L"/status=200,500,200");
        s.keptPackage = ReferencePackage().substr(0, ReferencePackage().size() / 2);
        s.keptRecord = true;
      },
      Outcome::kFailure, FailureCause::kDownload};
  Scene scene;
  PrepareScene(scene, first);
  ASSERT_FALSE(testing::Test::HasFatalFailure());
  RunScene(scene);
  ASSERT_FALSE(testing::Test::HasFailure()) << "the first run";

  scene.url += L"?token=2";
  scene.outcome = Outcome::kFinished;
  scene.cause = FailureCause::kNone;
  scene.keptPackage.reset();
  scene.keptRecord = false;
  scene.ExpectUpdated();
  scene.logHas = {"download: going on from the " + std::to_string(ReferencePackage().size() / 2) +
                  " bytes an earlier run left"};
  RunScene(scene);
}

}  // namespace
}  // namespace fault
