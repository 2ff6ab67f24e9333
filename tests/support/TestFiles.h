// Files in tests: temporary folders removed with everything in them, whole-file reads and
// writes, tree listings, the build's program folder, and UTF-8 for test messages.
#pragma once

#include <string>
#include <vector>

namespace testfiles {

// The folder of the running test program, where the build puts every program; without a
// closing backslash.
std::wstring BinDirectory();
// The program or file `name` in that folder.
std::wstring BinFile(const std::wstring& name);

// A name no other test process uses, for a folder, a block or an event.
std::wstring UniqueName(const wchar_t* stem);

// A fresh folder under the temporary folder, of this process's own: `leaf` inside a new folder
// when given, else the new folder itself. Removed with everything in it (read-only files
// included) when the object goes.
class TempFolder {
 public:
  explicit TempFolder(const std::wstring& leaf = L"");
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  // The folder, without a closing backslash.
  const std::wstring& path() const { return path_; }
  // The folder with a closing backslash, for appending names.
  std::wstring slashed() const { return path_ + L"\\"; }

 private:
  std::wstring root_;
  std::wstring path_;
};

// Deletes `path` and everything below it, read-only files included; with or without a
// closing backslash.
void RemoveTree(const std::wstring& path);
// Creates `path` and the folders above it that are missing; true when it stands as a folder.
bool CreateDirectoryChain(const std::wstring& path);
bool PathExists(const std::wstring& path);

// Every byte of the file, opened with every share mode; false when it cannot be opened or read.
[[nodiscard]] bool ReadWholeFile(const std::wstring& path, std::string& bytes);
// The same as a value to compare: "<missing>" when the file cannot be read, so that a missing
// file never equals an expected empty one.
std::string WholeFile(const std::wstring& path);
// Replaces the file with `bytes`; false on any failure.
[[nodiscard]] bool WriteWholeFile(const std::wstring& path, const std::string& bytes);

// Everything below `root` (with or without its closing backslash), as relative paths in sorted
// order; folders end with '\'.
std::vector<std::wstring> ListTree(const std::wstring& root);

// UTF-8 of a wide text, for test messages; "?" when it is not valid UTF-16.
std::string Utf8(const std::wstring& text);
// A wide text from UTF-8; empty when it is not valid UTF-8.
std::wstring FromUtf8(const std::string& text);

}  // namespace testfiles
