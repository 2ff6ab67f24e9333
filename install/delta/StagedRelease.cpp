#include "install/delta/StagedRelease.h"

#include <windows.h>

#include <set>

#include "base/TextEncoding.h"
#include "base/UniqueHandle.h"
#include "install/delta/PatchRebuild.h"
#include "install/trust/Sha256.h"

namespace {

// Windows resolves names without regard to case, and so does the comparison with staging.
struct NoCase {
  bool operator()(const std::wstring& a, const std::wstring& b) const {
    return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(),
                                static_cast<int>(b.size()), TRUE) == CSTR_LESS_THAN;
  }
};

std::wstring Slashed(const std::wstring& dir) {
  return !dir.empty() && dir.back() == L'\\' ? dir : dir + L"\\";
}

// Every file and folder below `root` + `relative`, as paths relative to `root`.
bool Walk(const std::wstring& root, const std::wstring& relative,
          std::set<std::wstring, NoCase>& files, std::set<std::wstring, NoCase>& folders) {
  WIN32_FIND_DATAW found;
  UniqueFind find(FindFirstFileExW((root + relative + L"*").c_str(), FindExInfoBasic, &found,
                                   FindExSearchNameMatch, nullptr, 0));
  if (!find) return false;
  do {
    const std::wstring name = found.cFileName;
    if (name == L"." || name == L"..") continue;
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      folders.insert(relative + name);
      if (!Walk(root, relative + name + L"\\", files, folders)) return false;
    } else {
      files.insert(relative + name);
    }
  } while (FindNextFileW(find.get(), &found));
  return GetLastError() == ERROR_NO_MORE_FILES;
}

bool HoldsFile(const std::wstring& path, const ManifestFile& file) {
  WIN32_FILE_ATTRIBUTE_DATA data = {};
  return GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data) &&
         !(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
         ((static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow) == file.size &&
         Sha256OfFile(path) == file.sha256;
}

bool IsFolder(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace

bool RebuildPatchedFiles(const std::wstring& stagingDir, const std::wstring& installDir,
                         const ReleaseManifest& manifest, std::wstring& mismatch) {
  const std::wstring staging = Slashed(stagingDir);
  const std::wstring installed = Slashed(installDir);
  for (const PatchedFile& patched : manifest.patched) {
    mismatch = installed + patched.base;
    if (Sha256OfFile(mismatch) != patched.baseSha256) return false;
    uint64_t size = 0;
    for (const ManifestFile& file : manifest.files) {
      if (file.name == patched.name) size = file.size;
    }
    const std::wstring staged = staging + patched.name;
    const std::wstring rebuilt = staged + L".rebuilt";
    mismatch = staged;
    if (!RebuildPatchedFile(installed + patched.base, staged, rebuilt, size)) return false;
    if (!MoveFileExW(rebuilt.c_str(), staged.c_str(), MOVEFILE_REPLACE_EXISTING)) {
      DeleteFileW(rebuilt.c_str());
      return false;
    }
  }
  mismatch.clear();
  return true;
}

bool CheckStagedRelease(const std::wstring& stagingDir, const std::wstring& installDir,
                        const ReleaseManifest& manifest, std::wstring& mismatch) {
  const std::wstring staging = Slashed(stagingDir);
  const std::wstring installed = Slashed(installDir);
  // An installed file of the manifest's name (from an updater that knew no manifests) leaves
  // the entry unstaged as unchanged.
  mismatch = staging + AnsiToWideString(kManifestEntryName);
  if (!DeleteFileW(mismatch.c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND) return false;
  std::set<std::wstring, NoCase> stagedFiles;
  std::set<std::wstring, NoCase> stagedFolders;
  mismatch = staging;
  if (!Walk(staging, std::wstring(), stagedFiles, stagedFolders)) return false;

  std::set<std::wstring, NoCase> listedFolders(manifest.folders.begin(), manifest.folders.end());
  for (const ManifestFile& file : manifest.files) {
    const bool staged = stagedFiles.erase(file.name) > 0;
    mismatch = (staged ? staging : installed) + file.name;
    if (!HoldsFile(mismatch, file)) return false;
    // A file's folders need not be listed on their own.
    for (size_t cut = file.name.find(L'\\'); cut != std::wstring::npos;
         cut = file.name.find(L'\\', cut + 1)) {
      listedFolders.insert(file.name.substr(0, cut));
    }
  }
  if (!stagedFiles.empty()) {
    mismatch = staging + *stagedFiles.begin();
    return false;
  }
  for (const std::wstring& folder : stagedFolders) {
    mismatch = staging + folder;
    if (listedFolders.count(folder) == 0) return false;
  }
  for (const std::wstring& folder : manifest.folders) {
    mismatch = staging + folder;
    if (stagedFolders.count(folder) == 0 && !IsFolder(installed + folder)) return false;
  }
  mismatch.clear();
  return true;
}
