#include "install/delta/InstalledRelease.h"

#include <utility>

#include "base/HeldFile.h"
#include "install/apply/HeldTree.h"
#include "install/apply/SwapTransaction.h"

namespace {

// A manifest of a hundred thousand files stays far below this.
constexpr uint64_t kMaxInstalledManifestBytes = 64u << 20;

// The install directory held as the root of a tree, wherever a link to it leads.
bool HoldInstallDir(const std::wstring& installDir, CHeldTree& tree) {
  CHeldFile root;
  if (HoldFolder(installDir, root) != 0) return false;
  tree = CHeldTree(std::move(root));
  return true;
}

}  // namespace

DWORD ReadInstalledManifest(const std::wstring& installDir, std::string& text,
                            std::wstring& refused) {
  text.clear();
  CHeldTree tree;
  const CHeldFile* reserved = nullptr;
  if (!HoldInstallDir(installDir, tree)) return 0;
  if (const DWORD error = tree.Folder(kUpdateFolderName, false, reserved)) {
    if (error == kErrorLinkInPath) refused = tree.refused();
    return error == kErrorLinkInPath ? error : 0;
  }
  const DWORD error =
      ReadWholeEntry(*reserved, kInstalledManifestName, kMaxInstalledManifestBytes, text);
  if (error == kErrorLinkInPath) {
    refused = PlainPath(EntryPath(*reserved, kInstalledManifestName));
    return error;
  }
  if (error != 0) text.clear();
  return 0;
}

bool KeepInstalledManifest(const std::wstring& installDir, const std::string& text) {
  CHeldTree tree;
  const CHeldFile* reserved = nullptr;
  if (!HoldInstallDir(installDir, tree)) return false;
  if (!text.empty()) {
    // Written beside and renamed over, so that a cut-off write never stands as the manifest.
    return OwnReservedFolder(tree) == 0 && tree.Folder(kUpdateFolderName, false, reserved) == 0 &&
           WriteWholeEntry(*reserved, kInstalledManifestName,
                           std::wstring(kInstalledManifestName) + L".new", text) == 0;
  }
  const DWORD error = tree.Folder(kUpdateFolderName, false, reserved);
  if (error == ERROR_PATH_NOT_FOUND) return true;
  if (error != 0 || DeleteEntry(*reserved, kInstalledManifestName) != 0) return false;
  // The folder goes by a handle of its own, and only when it is empty.
  tree.Release(kUpdateFolderName);
  CHeldFile folder;
  if (tree.Open(kUpdateFolderName, folder) == 0 && folder.kind() == HeldKind::kFolder) {
    (void)DeleteHeld(folder);
  }
  return true;
}
