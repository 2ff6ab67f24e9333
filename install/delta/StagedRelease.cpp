#include "install/delta/StagedRelease.h"

#include <windows.h>

#include "base/TextEncoding.h"
#include "install/trust/Sha256.h"

bool CheckStagedRelease(const std::wstring& stagingDir, const ReleaseManifest& manifest,
                        uint64_t packageEntries, std::wstring& mismatch) {
  const std::wstring root =
      !stagingDir.empty() && stagingDir.back() == L'\\' ? stagingDir : stagingDir + L"\\";
  mismatch = root + AnsiToWideString(kManifestEntryName);
  if (!DeleteFileW(mismatch.c_str())) return false;
  // Each entry made one name in staging; when every listed name is there and the entries are
  // no more than the names, nothing else can be.
  mismatch = root;
  if (packageEntries != 1 + manifest.files.size() + manifest.folders.size()) return false;
  for (const std::wstring& folder : manifest.folders) {
    mismatch = root + folder;
    const DWORD attributes = GetFileAttributesW(mismatch.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
      return false;
    }
  }
  for (const ManifestFile& file : manifest.files) {
    mismatch = root + file.name;
    WIN32_FILE_ATTRIBUTE_DATA data = {};
    if (!GetFileAttributesExW(mismatch.c_str(), GetFileExInfoStandard, &data) ||
        (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
        ((static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow) != file.size ||
        Sha256OfFile(mismatch) != file.sha256) {
      return false;
    }
  }
  mismatch.clear();
  return true;
}
