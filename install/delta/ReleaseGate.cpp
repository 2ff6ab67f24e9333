/*
 * Decides whether a package's release may go over the installed one, and runs the update in that
 * order: read the installed manifest, judge, apply, then keep the new manifest. JudgeRelease
 * compares the two manifests and logs what it finds; ApplyRelease turns a refusal into a failure
 * at the check stage, before ApplyPackage is called. The installed manifest is replaced or removed
 * after ApplyPackage has succeeded, so it is not rewritten here for a release that failed to go
 * in.
 */
#include "install/delta/ReleaseGate.h"

#include "base/HeldFile.h"
#include "base/RunLog.h"
#include "install/delta/InstalledRelease.h"

ReleaseVerdict JudgeRelease(const ZipSource& source, const std::string& installedText, bool keyed,
                            ReleaseManifest& manifest, bool& hasManifest) {
  hasManifest = false;
  switch (ReadPackageManifest(source, manifest)) {
    case PackageManifest::kBroken:
      RunLog::Line("release: the package's manifest cannot be read or is not its first entry");
      return ReleaseVerdict::kBrokenManifest;
    case PackageManifest::kAbsent:
      if (keyed) {
        RunLog::Line("release: the package carries no manifest, which every signed release has");
        return ReleaseVerdict::kNoManifest;
      }
      RunLog::Line("release: the package carries no manifest");
      return ReleaseVerdict::kTake;
    case PackageManifest::kRead:
      break;
  }
  hasManifest = true;
  ReleaseManifest installed;
  // Installed text that is empty or does not parse counts as no known release. There is then no
  // version to compare with, so a full package is taken, but a delta is refused because its base
  // cannot be matched.
  if (installedText.empty() || !ParseReleaseManifest(installedText, installed)) {
    if (!manifest.baseVersion.empty()) {
      RunLog::Line("release: a delta from " + manifest.baseVersion + " over no known release");
      return ReleaseVerdict::kOtherBase;
    }
    RunLog::Line("release: " + manifest.version + " (" + std::to_string(manifest.files.size()) +
                 " files) over no known release");
    return ReleaseVerdict::kTake;
  }
  // The base is tested before the age: a delta from 1.2 to 1.3 over an installed 1.4 is
  // kOtherBase, not kOlder.
  if (!manifest.baseVersion.empty() &&
      CompareReleaseVersions(manifest.baseVersionNumbers, installed.versionNumbers) != 0) {
    RunLog::Line("release: a delta from " + manifest.baseVersion + ", but " + installed.version +
                 " is installed");
    return ReleaseVerdict::kOtherBase;
  }
  if (CompareReleaseVersions(manifest.versionNumbers, installed.versionNumbers) < 0) {
    RunLog::Line("release: " + manifest.version + " is older than the installed " +
                 installed.version + "; refused");
    return ReleaseVerdict::kOlder;
  }
  RunLog::Line("release: " + manifest.version + " (" + std::to_string(manifest.files.size()) +
               " files) over " + installed.version);
  return ReleaseVerdict::kTake;
}

bool ApplyRelease(const ZipSource& source, const std::wstring& installDir, bool keyed,
                  IApplyProgress* progress, UpdateOutcome& outcome, CInstalledFileTable* installed,
                  const CInstallDirPin* pin) {
  std::string installedText;
  std::wstring refused;
  // Nonzero here means a link in the way. A manifest that is missing or cannot be read comes back
  // as 0 with empty text and is judged as no known release.
  if (ReadInstalledManifest(installDir, installedText, refused) != 0) {
    return outcome.Fail(FailureStage::kCheck, FailureCause::kLinkInPath, kErrorLinkInPath, refused);
  }
  ReleaseManifest manifest;
  bool hasManifest = false;
  switch (JudgeRelease(source, installedText, keyed, manifest, hasManifest)) {
    case ReleaseVerdict::kTake:
      break;
    case ReleaseVerdict::kOlder:
      return outcome.Fail(FailureStage::kCheck, FailureCause::kOlderRelease);
    // These three share one cause for the caller; the log line from JudgeRelease tells them apart.
    case ReleaseVerdict::kBrokenManifest:
    case ReleaseVerdict::kNoManifest:
    case ReleaseVerdict::kOtherBase:
      return outcome.Fail(FailureStage::kCheck, FailureCause::kPackageDamaged);
  }
  // Only a release over a known release drops anything: without both manifests nothing says
  // which installed files are the release's.
  ReleaseManifest installedRelease;
  // JudgeRelease keeps its parsed copy to itself, so the text is parsed again here. When that
  // fails `installedRelease` is unspecified, and `known` keeps it from being passed on.
  const bool known = hasManifest && !installedText.empty() &&
                     ParseReleaseManifest(installedText, installedRelease);
  if (!ApplyPackage(source, installDir, progress, outcome, installed,
                    hasManifest ? &manifest : nullptr, pin, known ? &installedRelease : nullptr)) {
    return false;
  }
  // Without a manifest on either side there is nothing to write or remove. The files are already
  // in place at this point, so a failure is logged and the update still counts as done.
  if ((hasManifest || !installedText.empty()) &&
      !KeepInstalledManifest(installDir, hasManifest ? manifest.text : std::string())) {
    RunLog::Line("manifest: the installed release's manifest could not be kept");
  }
  return true;
}
