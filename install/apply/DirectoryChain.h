// Creates the missing directories along paths below a root that exists, remembering the chain
// it made last: a package lists the entries of one directory together, so most entries need
// no probe of the disk at all.
#pragma once

#include <cstddef>
#include <string>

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
