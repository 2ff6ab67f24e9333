// The real updater against every way the package server lets it down: refused, error statuses,
// redirects, bodies cut off or without a length, stalls past the 5 s time-outs, TLS it must not
// trust. A download that fails never touches the install directory and ends in the failure
// message; a server that only takes the long way round still gives the finished state.
#include <gtest/gtest.h>

#include "tests/fault/FaultCase.h"
#include "tests/support/TestServer.h"

namespace fault {
namespace {

// Longer than every time-out of the download: a stall this long can only end by a time-out.
constexpr wchar_t kStallMs[] = L"30000";
// A stall is given up after its 5 s time-out; the case waits well beyond that, and no longer.
constexpr DWORD kStallPatienceMs = 20000;
// A trickle must end in the failure message within about 40 s.
constexpr DWORD kTricklePatienceMs = 42000;

std::wstring Half() { return std::to_wstring(ReferencePackage().size() / 2); }

// The server's own path of the reference package, served as the case's.
std::wstring PackagePath(Scene& s, const std::wstring& options = L"") {
  return s.Serve(ReferencePackage(), options).substr(TestServer::Url(L"").size());
}

std::wstring Redirect(Scene& s, const wchar_t* code) {
  return TestServer::Url(std::wstring(L"/redirect/") + code + PackagePath(s));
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
    {"BodyCutOffHalfWay", [](Scene& s) { s.url = s.Serve(ReferencePackage(), L"/cut=" + Half()); },
     Outcome::kFailure, FailureCause::kDownload},
    {"BodyCutOffByReset",
     [](Scene& s) { s.url = s.Serve(ReferencePackage(), L"/abort/cut=" + Half()); },
     Outcome::kFailure, FailureCause::kDownload},
    {"BodyCutOffAfterHeaders", [](Scene& s) { s.url = s.Serve(ReferencePackage(), L"/cut=0"); },
     Outcome::kFailure, FailureCause::kDownload},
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
    // The same for a chunked body that breaks off between its chunks.
    {"ChunkedCutOff",
     [](Scene& s) {
       s.url = s.Serve(ReferencePackage(), L"/chunked/chunk=50000/cut=" + Half());
       s.keptPackage = ReferencePackage().substr(0, ReferencePackage().size() / 2);
     },
     Outcome::kFailure, FailureCause::kPackageDamaged},
    {"StallBeforeTheHeaders",
     [](Scene& s) {
       s.url = s.Tagged(std::wstring(L"/stall/") + kStallMs);
       s.patienceMs = kStallPatienceMs;
     },
     Outcome::kFailure, FailureCause::kDownloadStalled},
    {"StallInTheBody",
     [](Scene& s) {
       s.url = s.Serve(ReferencePackage(), std::wstring(L"/at=1000/stall=") + kStallMs);
       s.patienceMs = kStallPatienceMs;
     },
     Outcome::kFailure, FailureCause::kDownloadStalled},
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

}  // namespace
}  // namespace fault
