// bench_delta_rebuild MANIFEST INSTALL STAGING: the work a delta's update does for its patched
// files after the download, timed in parts: the SHA-256 of every base file in INSTALL (what the
// rebuild judges each base by), the rebuild of every patched file as the update does it
// (RebuildPatchedFiles: every base judged on several threads, then each file rebuilt from it and
// the patch staged in STAGING under the file's name, and put in the patch's place, one at a
// time), and the SHA-256 of every rebuilt file (what the check against the manifest reads).
// MANIFEST is the delta's manifest.
#include <windows.h>

#include <cstdio>
#include <string>

#include "bench/BenchReport.h"
#include "install/delta/ReleaseManifest.h"
#include "install/delta/StagedRelease.h"
#include "install/trust/Sha256.h"

namespace {

bool ReadText(const wchar_t* path, std::string& out) {
  FILE* file = _wfopen(path, L"rb");
  if (!file) return false;
  char buffer[65536];
  size_t read = 0;
  while ((read = std::fread(buffer, 1, sizeof(buffer), file)) > 0) out.append(buffer, read);
  std::fclose(file);
  return !out.empty();
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  std::string text;
  ReleaseManifest manifest;
  if (argc != 4 || !ReadText(argv[1], text) || !ParseReleaseManifest(text, manifest)) {
    std::fprintf(stderr, "usage: bench_delta_rebuild MANIFEST INSTALL STAGING\n");
    return 2;
  }
  const std::wstring install = std::wstring(argv[2]) + L"\\";
  const std::wstring staging = std::wstring(argv[3]) + L"\\";
  bool ok = true;
  BenchClock clock;
  for (const PatchedFile& patched : manifest.patched) {
    ok = Sha256OfFile(install + patched.base) == patched.baseSha256 && ok;
  }
  const double baseSeconds = clock.Seconds();
  clock.Restart();
  std::wstring mismatch;
  ok = RebuildPatchedFiles(argv[3], argv[2], manifest, mismatch) && ok;
  const double rebuildSeconds = clock.Seconds();
  clock.Restart();
  uint64_t bytes = 0;
  for (const PatchedFile& patched : manifest.patched) {
    for (const ManifestFile& file : manifest.files) {
      if (file.name != patched.name) continue;
      ok = Sha256OfFile(staging + file.name) == file.sha256 && ok;
      bytes += file.size;
    }
  }
  const double resultSeconds = clock.Seconds();
  std::printf(
      "ok=%d files=%u bytes=%llu base_sha_seconds=%.3f rebuild_seconds=%.3f "
      "result_sha_seconds=%.3f",
      ok ? 1 : 0, static_cast<unsigned>(manifest.patched.size()),
      static_cast<unsigned long long>(bytes), baseSeconds, rebuildSeconds, resultSeconds);
  EndBenchLine(true);
  return ok ? 0 : 1;
}
