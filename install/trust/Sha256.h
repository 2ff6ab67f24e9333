// SHA-256 through the system's CNG provider.
#pragma once

#include <windows.h>

#include <cstddef>
#include <string>

#include "base/UniqueHandle.h"

// One digest at a time, taken in pieces: Begin, Add as often as needed, Finish; then Begin again
// for the next. The provider is opened once, by the first Begin. Not shared between threads.
class CSha256 {
 public:
  // False when the provider fails.
  [[nodiscard]] bool Begin();
  [[nodiscard]] bool Add(const void* data, size_t size);
  // The lower-case hexadecimal digest of what was added since Begin; empty when the provider
  // failed on the way.
  std::string Finish();

 private:
  UniqueAlgorithm algorithm_;
  UniqueHash hash_;
};

// Lower-case hexadecimal digest of the file's bytes; empty when the file cannot be read, is a
// link (never read through), or the provider fails.
std::string Sha256OfFile(const std::wstring& path);
// The same for the open file `file` (read access), from its first byte; its file pointer
// moves.
std::string Sha256OfOpenFile(HANDLE file);
