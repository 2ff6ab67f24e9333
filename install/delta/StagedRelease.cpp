#include "install/delta/StagedRelease.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "base/HeldFile.h"
#include "base/TextEncoding.h"
#include "base/UniqueHandle.h"
#include "install/apply/HeldTree.h"
#include "install/delta/PatchRebuild.h"
#include "install/trust/Sha256.h"
#include "install/zip/ParallelUnzip.h"

namespace {

constexpr DWORD kHashPiece = 128 * 1024;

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

// Every file and folder below `root` + `relative`, as paths relative to `root`. False at a
// link, which staging never holds and which is never followed.
bool Walk(const std::wstring& root, const std::wstring& relative,
          std::set<std::wstring, NoCase>& files, std::set<std::wstring, NoCase>& folders) {
  WIN32_FIND_DATAW found;
  UniqueFind find(FindFirstFileExW((root + relative + L"*").c_str(), FindExInfoBasic, &found,
                                   FindExSearchNameMatch, nullptr, 0));
  if (!find) return false;
  do {
    const std::wstring name = found.cFileName;
    if (name == L"." || name == L"..") continue;
    if (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return false;
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      folders.insert(relative + name);
      if (!Walk(root, relative + name + L"\\", files, folders)) return false;
    } else {
      files.insert(relative + name);
    }
  } while (FindNextFileW(find.get(), &found));
  return GetLastError() == ERROR_NO_MORE_FILES;
}

// Whether `relative` below the held folder `root` is a regular file, itself and no link, of
// the listed size and SHA-256.
bool HoldsFile(const CHeldFile& root, const std::wstring& relative, const ManifestFile& file) {
  const std::wstring path = EntryPath(root, relative);
  CHeldFile held;
  LARGE_INTEGER length = {};
  return held.Open(path, GENERIC_READ, FILE_SHARE_READ, path) == 0 &&
         held.kind() == HeldKind::kFile && GetFileSizeEx(held.handle(), &length) &&
         static_cast<uint64_t>(length.QuadPart) == file.size &&
         Sha256OfOpenFile(held.handle()) == file.sha256;
}

// Whether the installed file `relative` holds the listed size and SHA-256: without a look when
// the judging of the entries kept it by them, from the table when it is still the file read.
bool StillListed(const CHeldFile& root, const std::wstring& relative, const ManifestFile& file,
                 const CUnchangedEntries* judged, std::vector<char>& buffer) {
  if (judged == nullptr) return HoldsFile(root, relative, file);
  if (judged->KeptByDigest(relative)) return true;
  if (buffer.empty()) buffer.resize(kHashPiece);
  InstalledFileRecord now;
  bool hashed = false;
  return judged->installed().Look(relative, file.size, buffer.data(), kHashPiece, now, hashed) ==
             InstalledState::kFile &&
         now.size == file.size && now.sha256 == file.sha256;
}

// `dir` held as the root of a tree, wherever a link to it leads.
bool HoldTree(const std::wstring& dir, CHeldTree& tree) {
  CHeldFile root;
  if (HoldFolder(dir, root) != 0) return false;
  tree = CHeldTree(std::move(root));
  return true;
}

// Rebuilds the staged patch `name` of `staging` from the open `base` into a new file beside it,
// which then takes the patch's name by handle; nothing is left of it on failure.
bool RebuildStagedFile(const CHeldFile& base, CHeldTree& staging, const std::wstring& name,
                       uint64_t size) {
  const CHeldFile* folder = nullptr;
  CHeldFile patch;
  CHeldFile rebuilt;
  if (staging.Folder(ParentOf(name), false, folder) != 0 || staging.OpenToRead(name, patch) != 0 ||
      patch.kind() != HeldKind::kFile ||
      !RebuildPatchedFile(base.handle(), patch.handle(), *folder, LeafOf(name) + L".rebuilt", size,
                          rebuilt)) {
    return false;
  }
  patch.Close();
  if (ReplaceHeld(rebuilt, *folder, LeafOf(name)) == 0) return true;
  (void)DeleteHeld(rebuilt);
  return false;
}

// The first index below `count` (in their order) for which `holds(index, buffer)` is false;
// `count` when there is none. The indices are taken on several threads, each with a buffer of
// its own: what is judged here is hashing, most of the time of the step, and a file may be large.
template <typename Holds>
size_t FirstFailing(size_t count, const Holds& holds) {
  std::atomic<size_t> next{0};
  std::atomic<size_t> first{count};
  const auto work = [&] {
    std::vector<char> buffer;
    for (size_t at = next++; at < count; at = next++) {
      // An index after one that already failed cannot be the first.
      if (at > first || holds(at, buffer)) continue;
      size_t seen = first;
      while (at < seen && !first.compare_exchange_weak(seen, at)) {
      }
    }
  };
  std::vector<std::thread> helpers;
  const size_t wanted = std::min<size_t>(ExtractionWorkerCount(), count);
  for (size_t i = 1; i < wanted; ++i) {
    try {
      helpers.emplace_back(work);
    } catch (const std::system_error&) {
      // Fewer threads do the same work.
      break;
    }
  }
  work();
  for (std::thread& helper : helpers) helper.join();
  return first;
}

struct ListedFile {
  const ManifestFile* file;
  bool staged;
};

// The first of `listed` (in its order) that does not hold its size and SHA-256, staged below
// `stagingRoot` or left installed (StillListed); listed.size() when all do.
size_t FirstDisagreeing(const std::vector<ListedFile>& listed, const CHeldFile& stagingRoot,
                        const CHeldFile& installedRoot, const CUnchangedEntries* judged) {
  return FirstFailing(listed.size(), [&](size_t at, std::vector<char>& buffer) {
    const ManifestFile& file = *listed[at].file;
    return listed[at].staged ? HoldsFile(stagingRoot, file.name, file)
                             : StillListed(installedRoot, file.name, file, judged, buffer);
  });
}

// Opens the base of every patched file in `installedTree` (in the manifest's order) and judges
// each by its SHA-256 on the handle it is then rebuilt from, which no one may write meanwhile.
// The index of the first base that is missing, not a regular file (a link is refused, never
// read) or not of its digest; patched.size() when all hold.
size_t FirstUnfitBase(const std::vector<PatchedFile>& patched, CHeldTree& installedTree,
                      std::vector<CHeldFile>& bases) {
  bases.resize(patched.size());
  size_t opened = 0;
  while (opened < patched.size() &&
         installedTree.OpenToRead(patched[opened].base, bases[opened]) == 0 &&
         bases[opened].kind() == HeldKind::kFile) {
    ++opened;
  }
  return FirstFailing(opened, [&](size_t at, std::vector<char>&) {
    return Sha256OfOpenFile(bases[at].handle()) == patched[at].baseSha256;
  });
}

uint64_t ListedSize(const ReleaseManifest& manifest, const std::wstring& name) {
  for (const ManifestFile& file : manifest.files) {
    if (file.name == name) return file.size;
  }
  return 0;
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
  CHeldTree installedTree;
  CHeldTree stagingTree;
  mismatch = installDir;
  if (!HoldTree(installDir, installedTree)) return false;
  mismatch = stagingDir;
  if (!HoldTree(stagingDir, stagingTree)) return false;
  // Every base is judged before anything is rebuilt: the hashing runs on several threads, the
  // rebuilds one at a time, as each maps its base and its output whole.
  std::vector<CHeldFile> bases;
  const size_t unfit = FirstUnfitBase(manifest.patched, installedTree, bases);
  if (unfit < manifest.patched.size()) {
    mismatch = installed + manifest.patched[unfit].base;
    // A base that could not be opened names what refused it, such as a link on its way.
    if (bases[unfit].kind() != HeldKind::kFile && !installedTree.refused().empty()) {
      mismatch = installedTree.refused();
    }
    return false;
  }
  for (size_t at = 0; at < bases.size(); ++at) {
    const PatchedFile& patched = manifest.patched[at];
    mismatch = staging + patched.name;
    if (!RebuildStagedFile(bases[at], stagingTree, patched.name,
                           ListedSize(manifest, patched.name))) {
      return false;
    }
    bases[at].Close();
  }
  mismatch.clear();
  return true;
}

bool CheckStagedRelease(const std::wstring& stagingDir, const std::wstring& installDir,
                        const ReleaseManifest& manifest, std::wstring& mismatch,
                        const CUnchangedEntries* judged) {
  const std::wstring staging = Slashed(stagingDir);
  const std::wstring installed = Slashed(installDir);
  // An installed file of the manifest's name (from an updater that knew no manifests) leaves
  // the entry unstaged as unchanged.
  mismatch = staging + AnsiToWideString(kManifestEntryName);
  // Held for the whole check, so that every file is judged where the folder itself is.
  CHeldFile stagingRoot;
  if (HoldFolder(staging, stagingRoot) != 0 ||
      DeleteEntry(stagingRoot, AnsiToWideString(kManifestEntryName)) != 0) {
    return false;
  }
  std::set<std::wstring, NoCase> stagedFiles;
  std::set<std::wstring, NoCase> stagedFolders;
  mismatch = staging;
  if (!Walk(staging, std::wstring(), stagedFiles, stagedFolders)) return false;

  CHeldFile installedRoot;
  mismatch = installed;
  if (judged == nullptr && HoldFolder(installed, installedRoot) != 0) return false;
  std::vector<ListedFile> listed;
  std::set<std::wstring, NoCase> listedFolders(manifest.folders.begin(), manifest.folders.end());
  for (const ManifestFile& file : manifest.files) {
    listed.push_back({&file, stagedFiles.erase(file.name) > 0});
    // A file's folders need not be listed on their own.
    for (size_t cut = file.name.find(L'\\'); cut != std::wstring::npos;
         cut = file.name.find(L'\\', cut + 1)) {
      listedFolders.insert(file.name.substr(0, cut));
    }
  }
  const size_t bad = FirstDisagreeing(listed, stagingRoot, installedRoot, judged);
  if (bad < listed.size()) {
    mismatch = (listed[bad].staged ? staging : installed) + listed[bad].file->name;
    return false;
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
