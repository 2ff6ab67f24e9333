/*
 * Finds the installed files that the next release no longer lists and that may be moved aside. The
 * two manifests are compared by name first, then each candidate on disk is checked against the
 * size and SHA-256 the installed manifest gives for it. Only an exact match is handed on, so a
 * file changed since the install is kept. A file that passes comes back as a name and an open
 * handle.
 */
#include "install/delta/DroppedFiles.h"

#include <windows.h>

#include <set>
#include <utility>

#include "base/FormatString.h"
#include "base/RunLog.h"
#include "install/apply/SwapTransaction.h"
#include "install/trust/Sha256.h"

namespace {

// Windows resolves names without regard to case.
struct NoCase {
  // Makes a name that differs only in letter case count as the same file. If the next release
  // lists data\a.pak and the installed one Data\A.pak, the file isn't dropped; an exact comparison
  // would drop it although the new version still has it.
  bool operator()(const std::wstring& a, const std::wstring& b) const {
    return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(),
                                static_cast<int>(b.size()), TRUE) == CSTR_LESS_THAN;
  }
};

bool InReservedFolder(const std::wstring& name) {
  // Without a backslash, find gives npos and the whole name is compared.
  const std::wstring top = name.substr(0, name.find(L'\\'));
  return CompareStringOrdinal(top.c_str(), static_cast<int>(top.size()), kUpdateFolderName, -1,
                              TRUE) == CSTR_EQUAL;
}

// `full` below `root` (both final paths), as relative to it; `fallback` when it is not below it.
std::wstring RelativeTo(const std::wstring& root, const std::wstring& full,
                        const std::wstring& fallback) {
  // The separator test keeps a sibling with the same beginning out: below C:\Game,
  // C:\Game\data\a.pak gives data\a.pak, but C:\Games\a.pak has an "s" at index 7 and gets the
  // fallback.
  if (full.size() <= root.size() + 1 || full[root.size()] != L'\\' ||
      CompareStringOrdinal(full.c_str(), static_cast<int>(root.size()), root.c_str(),
                           static_cast<int>(root.size()), TRUE) != CSTR_EQUAL) {
    return fallback;
  }
  return full.substr(root.size() + 1);
}

// Null for kDrop and kGone, where no file is kept and FilesToDrop has nothing to log.
const wchar_t* KeptBecause(DroppedState state) {
  switch (state) {
    case DroppedState::kChanged:
      return L"changed since it was installed, kept: ";
    case DroppedState::kFolder:
      return L"a folder now, left alone: ";
    case DroppedState::kLink:
      return L"a link, never followed, left alone: ";
    case DroppedState::kUnread:
      return L"cannot be read now, kept: ";
    case DroppedState::kDrop:
    case DroppedState::kGone:
      break;
  }
  return nullptr;
}

}  // namespace

std::vector<ManifestFile> DroppedFromRelease(const ReleaseManifest& installed,
                                             const ReleaseManifest& next) {
  std::set<std::wstring, NoCase> kept;
  for (const ManifestFile& file : next.files) kept.insert(file.name);
  std::vector<ManifestFile> dropped;
  for (const ManifestFile& file : installed.files) {
    if (kept.count(file.name) == 0 && !InReservedFolder(file.name)) dropped.push_back(file);
  }
  return dropped;
}

// Sets `name` and `judged` only when it returns kDrop. Any failure to look, open or read ends in a
// state that leaves the file where it is.
DroppedState JudgeDroppedFile(CHeldTree& tree, const ManifestFile& file, std::wstring& name,
                              CHeldFile& judged) {
  HeldKind kind = HeldKind::kMissing;
  switch (tree.Look(file.name, kind)) {
    case 0:
      break;
    case kErrorLinkInPath:
      return DroppedState::kLink;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_DIRECTORY:  // a file where a folder on the way was
      return DroppedState::kGone;
    default:
      return DroppedState::kUnread;
  }
  // Look can also succeed and report the entry as missing, so this is checked besides the error
  // codes above.
  if (kind == HeldKind::kMissing) return DroppedState::kGone;
  if (kind == HeldKind::kFolder) return DroppedState::kFolder;
  if (kind == HeldKind::kLink) return DroppedState::kLink;
  const CHeldFile* folder = nullptr;
  CHeldFile entry;
  // Shared for reading and deleting only: nothing writes it while its bytes are judged.
  if (tree.Folder(ParentOf(file.name), false, folder) != 0 ||
      OpenEntry(*folder, LeafOf(file.name), GENERIC_READ | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                FILE_SHARE_READ | FILE_SHARE_DELETE, entry) != 0) {
    return DroppedState::kUnread;
  }
  if (entry.kind() != HeldKind::kFile) {
    return entry.kind() == HeldKind::kFolder ? DroppedState::kFolder : DroppedState::kGone;
  }
  LARGE_INTEGER size = {};
  if (!GetFileSizeEx(entry.handle(), &size)) return DroppedState::kUnread;
  // The size is compared first because it spares reading and hashing a file that can't match.
  if (static_cast<uint64_t>(size.QuadPart) != file.size) return DroppedState::kChanged;
  const std::string digest = Sha256OfOpenFile(entry.handle());
  if (digest.empty()) return DroppedState::kUnread;
  if (digest != file.sha256) return DroppedState::kChanged;
  // Taken from the open handle's path, so the name is that of the file just hashed, even where the
  // manifest spells it differently. It must be read before `entry` is moved from.
  name = RelativeTo(tree.root().path(), entry.path(), file.name);
  judged = std::move(entry);
  return DroppedState::kDrop;
}

std::vector<std::wstring> FilesToDrop(const std::wstring& installDir,
                                      const ReleaseManifest& installed, const ReleaseManifest& next,
                                      std::vector<CHeldFile>& judged) {
  std::vector<std::wstring> names;
  const std::vector<ManifestFile> dropped = DroppedFromRelease(installed, next);
  if (dropped.empty()) return names;
  CHeldFile root;
  // Not an error for the caller: the empty list means that no file is dropped.
  if (const DWORD error = HoldFolder(installDir, root)) {
    RunLog::Line(
        FormatString("dropped: the install directory cannot be held (Win32 error %lu); "
                     "every dropped file is kept",
                     static_cast<unsigned long>(error)));
    return names;
  }
  CHeldTree tree(std::move(root));
  const std::wstring shownRoot = PlainPath(tree.root().path());
  for (const ManifestFile& file : dropped) {
    std::wstring name;
    CHeldFile entry;
    const DroppedState state = JudgeDroppedFile(tree, file, name, entry);
    if (state == DroppedState::kDrop) {
      names.push_back(name);
      // Added in step with `names`, so both vectors have the same order. While the caller holds
      // these handles, their sharing mode keeps others from opening the files for writing, yet
      // allows the delete access that a rename needs.
      judged.push_back(std::move(entry));
    } else if (const wchar_t* why = KeptBecause(state)) {
      RunLog::Line(std::wstring(L"dropped: ") + why + JoinRelative(shownRoot, file.name));
    }
  }
  return names;
}
