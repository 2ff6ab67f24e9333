// The folders below one held folder, walked one component at a time and held as they are met
// (base/HeldFile.h): every file operation of an update names its file relative to such a tree,
// so no link on the way is ever followed, and no folder it judged can be swapped for another
// until the tree lets it go.
#pragma once

#include <windows.h>

#include <map>
#include <string>
#include <vector>

#include "base/HeldFile.h"

class CHeldTree {
 public:
  CHeldTree() = default;
  // `root`: a held folder (HoldFolder, or a folder OpenEntry opened with kHeldFolderAccess).
  explicit CHeldTree(CHeldFile root);
  CHeldTree(CHeldTree&&) = default;
  CHeldTree& operator=(CHeldTree&&) = default;

  bool held() const { return root_.kind() == HeldKind::kFolder; }
  const CHeldFile& root() const { return root_; }
  // The link, or the file in a folder's place, that the last refusal met, as the player knows it.
  const std::wstring& refused() const { return refused_; }

  // Holds the folder `relative` ("" for the root; components joined by '\'), judging every
  // folder on the way; `create` makes the missing ones. 0, or kErrorLinkInPath (a link on the
  // way), ERROR_DIRECTORY (a file in a folder's place), ERROR_PATH_NOT_FOUND (missing), or the
  // Win32 error of the call that failed.
  [[nodiscard]] DWORD Folder(const std::wstring& relative, bool create, const CHeldFile*& out);
  // Opens the entry `relative` itself for moving or deleting (DELETE, attributes, listing),
  // shared as MoveFileExW shares it. 0 with kind kMissing when it is absent; otherwise as Folder.
  [[nodiscard]] DWORD Open(const std::wstring& relative, CHeldFile& out);
  // Opens the entry `relative` for reading, shared with readers alone, so that nothing changes
  // it while it is read. 0 with kind kMissing when it is absent; otherwise as Folder.
  [[nodiscard]] DWORD OpenToRead(const std::wstring& relative, CHeldFile& out);
  // Moves the open `entry` to `relative` in `to`, making the folders on the way. Never replaces.
  [[nodiscard]] DWORD MoveTo(const CHeldFile& entry, CHeldTree& to, const std::wstring& relative);
  // What `relative` is, judged on a handle that reads its attributes alone (which no sharing
  // refuses). 0, or as Open.
  [[nodiscard]] DWORD Look(const std::wstring& relative, HeldKind& kind);
  // Opens `relative` and moves it as MoveTo does; a folder is let go first. 0 with nothing moved
  // when it is absent.
  [[nodiscard]] DWORD Move(const std::wstring& relative, CHeldTree& to, const std::wstring& target);
  // The entries of the folder `relative` (held by the listing) as FindFirstFile finds them,
  // without "." and "..". 0 or the error of holding it.
  [[nodiscard]] DWORD List(const std::wstring& relative, std::vector<WIN32_FIND_DATAW>& entries);
  // Lets go of the folder `relative` and every folder held below it.
  void Release(const std::wstring& relative);
  // Deletes the entry `relative` and everything below it, by handle; a link is left where it is
  // and never followed. 0 when nothing is left, else the first error met (what can go goes all
  // the same, and `left`, when given, gets the path of everything that stayed).
  [[nodiscard]] DWORD Remove(const std::wstring& relative,
                             std::vector<std::wstring>* left = nullptr);

 private:
  struct NameLess {
    bool operator()(const std::wstring& a, const std::wstring& b) const;
  };
  DWORD Refuse(DWORD error, const std::wstring& path);
  DWORD OpenWith(const std::wstring& relative, DWORD access, DWORD share, CHeldFile& out);
  // Remove for an entry known to be a folder or not.
  DWORD RemoveEntry(const std::wstring& relative, bool folder, std::vector<std::wstring>* left);

  CHeldFile root_;
  std::map<std::wstring, CHeldFile, NameLess> folders_;
  std::wstring refused_;
};

// `relative`'s folder part ("" at the top) and its last component.
std::wstring ParentOf(const std::wstring& relative);
std::wstring LeafOf(const std::wstring& relative);
// `folder`\`name`, or `name` alone at the top.
std::wstring JoinRelative(const std::wstring& folder, const std::wstring& name);
