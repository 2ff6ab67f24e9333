// The player starts the client again while the package is still coming: the updater ends it a
// second time right before it writes the install directory, so that the new program replaces
// the old one instead of being passed over as a file in use.
#include <gtest/gtest.h>

#include "base/TextEncoding.h"
#include "tests/fault/FaultCase.h"
#include "tests/support/SampleProcesses.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestServer.h"

namespace fault {
namespace {

constexpr DWORD kPatienceMs = 30000;

std::string ClientBytes() { return testfiles::WholeFile(testfiles::BinFile(samples::kClientExe)); }

TEST(ClientRestart, ClientStartedDuringTheDownloadIsEndedBeforeTheUpdate) {
  // The new program is the sample with bytes of its own after the image, so that the file
  // shows whether it was replaced.
  const std::string oldClient = ClientBytes();
  ASSERT_NE(oldClient, "<missing>");
  const std::string newClient = oldClient + "version 1.1 of the client";
  const Files newFiles = Overlaid(NewVersion(), {{samples::kClientExe, newClient}});
  Scene scene;
  PrepareScene(scene, {"",
                       [&](Scene& s) {
                         s.oldFiles = Overlaid(OldVersion(), {{samples::kClientExe, oldClient}});
                         zipfixture::ZipBuilder zip;
                         AddReferenceEntries(zip);
                         zip.Add("Kivaro.exe", newClient);
                         // About five seconds of download.
                         s.url = s.Serve(zip.Bytes(), L"/chunk=16384/pause=250");
                         s.ExpectUpdated(newFiles);
                         s.unchecked = {std::wstring(samples::kClientExe) + L".started.txt",
                                        std::wstring(samples::kClientExe) + L".child.started.txt"};
                       },
                       Outcome::kFinished});
  ASSERT_FALSE(testing::Test::HasFatalFailure());
  const Tree before = Snapshot(scene.box.root());
  const OutsideWatch outside(scene.box.root(), scene.sentinels);

  UpdaterProcess updater;
  ASSERT_TRUE(
      updater.Start(scene.box.UpdaterExe(), LaunchArgument(scene.Json()), scene.box.WorkDir()));
  const ULONGLONG start = GetTickCount64();
  while (TestServer::ReadStats(scene.tag).active == 0 && GetTickCount64() - start < kPatienceMs) {
    Sleep(20);
  }
  ASSERT_GT(TestServer::ReadStats(scene.tag).active, 0u) << "the download never began";
  // Announced in the case's client block, as the client announces itself in the real one.
  samples::SampleRun client;
  const std::wstring clientExe = scene.installDir + L"\\" + samples::kClientExe;
  ASSERT_TRUE(
      samples::StartSample(clientExe, L"--block=" + scene.productKey + L" --no-child", client));
  // The finishing button starts the new client, which then writes its own trace.
  DeleteFileW(samples::TracePath(clientExe).c_str());
  ASSERT_GT(TestServer::ReadStats(scene.tag).active, 0u)
      << "the download ended before the client ran again: the case proves nothing";

  const Observation seen = WatchAndFinish(updater, scene.box, Outcome::kFinished, kPatienceMs);
  SCOPED_TRACE(Describe(scene, Outcome::kFinished, seen));
  CheckObservation(seen, Outcome::kFinished);
  EXPECT_FALSE(client.main.running()) << "the restarted client still runs";
  samples::SampleRun started;
  samples::Trace trace;
  ASSERT_TRUE(samples::WaitForTrace(samples::TracePath(clientExe), trace))
      << "the finishing button started no client";
  ASSERT_TRUE(samples::WatchTraced(trace, started));
  EXPECT_TRUE(testfiles::WholeFile(clientExe) == newClient)
      << "the old client's program was left in place";
  CheckFiles(scene, Outcome::kFinished, before, outside);
}

}  // namespace
}  // namespace fault
