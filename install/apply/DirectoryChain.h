// Creates the missing directories along paths below a root that exists, remembering the chain
// it made last: a package lists the entries of one directory together, so most entries need
// no probe of the disk at all.
#pragma once

#include <cstddef>
#include <string>

#include "base/HeldFile.h"

class CDirectoryChain {
 public:
  // `rootLength`: how many leading characters of every path name a directory known to exist
  // (the destination with its closing separator).
  explicit CDirectoryChain(size_t rootLength) : root_(rootLength) {}

  // Creates every missing directory along the first `length` characters of `path`, component
  // by component below the root. A component is looked for by reading its attributes and
  // created when missing; failures are left for the caller's next step to meet, which may tell
  // them by the Win32 error returned: that of the creation that failed, or 0.
  unsigned long MakeAlong(const std::wstring& path, size_t length);

 private:
  bool IsKnown(const std::wstring& path, size_t end) const;

  size_t root_;
  std::wstring made_;  // the last chain made; each of its components exists
};

// Creates the directory `path` names, a full path (from a drive or a share), with every missing
// parent. False for a relative path, or when `path` is no directory afterwards.
[[nodiscard]] bool CreateDirectoryWithParents(const std::wstring& path);

// Holds the folder the full path `path` names, making it first, and every missing folder above
// it, one at a time from the nearest folder that exists: each is made by name in its held
// parent and judged by handle, so none is made below a link met on the way (the folders that
// were there may be reached through one, as a client moved to another drive is). 0, with the
// folder's identity read and `created` telling whether it was made now; or kErrorLinkInPath,
// ERROR_DIRECTORY (a file on the way) or the Win32 error.
[[nodiscard]] DWORD HoldOrMakeFolder(const std::wstring& path, CHeldFile& out, bool& created);
