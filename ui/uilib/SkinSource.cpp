/*
 * Holds one process-wide source and reads whole skin files from it. Setting an archive closes the
 * one before and records its name, and that name decides where ReadResourceFile looks: in the
 * archive, by walking its entries, or in the folder, by joining the paths. Both readers fill a
 * local buffer and swap it into the caller's string only after full success, so a failed read
 * leaves that string as it was. Walking moves the archive's current entry, which is part of the
 * shared state, so reads must not overlap.
 */
#include "ui/uilib/SkinSource.h"

#include <unzip.h>

#include "base/TextEncoding.h"
#include "base/UniqueHandle.h"
#include "base/ZipFileIo.h"
#include "base/ZipMemoryIo.h"

namespace UiLib {

namespace {

// Names of this length (in ANSI bytes) or longer never match, as in minizip's own lookup.
constexpr size_t kMaxArchiveName = 256;

// The name and the handle are kept apart because a name with a null handle has a meaning of its
// own: an archive was chosen but did not open.
struct SourceState {
  CDuiString folder;
  CDuiString zipName;
  unzFile zip = nullptr;
  ZipMemorySource memory;
};

// Built on first use, so no order of static initialisation matters, and kept at one address for
// the rest of the process.
SourceState& State() {
  static SourceState state;
  return state;
}

// Folds A to Z by arithmetic, so the result does not depend on the locale; other bytes must be
// equal as they are.
bool IsAsciiLetterFoldEqual(unsigned char a, unsigned char b) {
  auto fold = [](unsigned char c) {
    return static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  };
  return fold(a) == fold(b);
}

// The upper limit also keeps the later casts to int, unsigned and DWORD exact.
bool SizeAcceptable(unsigned long long size) { return size > 0 && size <= kMaxSkinFileBytes; }

// Goes through the entries in archive order and settles on the first whose name matches. If that
// entry is empty, too large or damaged, the read fails without looking for a second one of the
// same name.
bool ReadFromArchive(unzFile zip, const std::string& archiveName, std::string& bytes) {
  for (int r = unzGoToFirstFile(zip); r == UNZ_OK; r = unzGoToNextFile(zip)) {
    unz_file_info64 info;
    // This first call only learns the length of the name; the second fills a buffer of exactly
    // that length, so a long name is not cut short.
    if (unzGetCurrentFileInfo64(zip, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) {
      return false;
    }
    std::string entry(info.size_filename, '\0');
    if (unzGetCurrentFileInfo64(zip, &info, entry.data(), static_cast<uLong>(entry.size()), nullptr,
                                0, nullptr, 0) != UNZ_OK) {
      return false;
    }
    if (!ArchiveNameMatches(archiveName, entry)) continue;
    // The size is checked before the buffer is allocated, so the archive's own figure cannot ask
    // for an arbitrary amount of memory.
    if (!SizeAcceptable(info.uncompressed_size)) return false;
    if (unzOpenCurrentFile(zip) != UNZ_OK) return false;
    std::string data(static_cast<size_t>(info.uncompressed_size), '\0');
    int read = unzReadCurrentFile(zip, data.data(), static_cast<unsigned>(data.size()));
    // Closing checks the CRC of what was read.
    int closed = unzCloseCurrentFile(zip);
    // The count shows a short or failed read and the closing result a checksum mismatch; the data
    // counts only when both are right.
    if (read != static_cast<int>(data.size()) || closed != UNZ_OK) return false;
    bytes.swap(data);
    return true;
  }
  return false;
}

bool ReadFromFolder(const CDuiString& path, std::string& bytes) {
  // Sharing for reading only keeps writers out while the file is open, so the size taken below
  // still holds at the read.
  UniqueFile file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
  LARGE_INTEGER size;
  // The order matters: the size is looked at only after a valid handle and a successful query have
  // filled it in.
  if (!file || !GetFileSizeEx(file.get(), &size) || !SizeAcceptable(size.QuadPart)) return false;
  std::string data(static_cast<size_t>(size.QuadPart), '\0');
  DWORD read = 0;
  if (!ReadFile(file.get(), data.data(), static_cast<DWORD>(data.size()), &read, nullptr) ||
      read != data.size()) {
    return false;
  }
  bytes.swap(data);
  return true;
}

// A colon in second place or a leading backslash counts as full, so "C:\skin.zip" and
// "\\server\skin.zip" are used as given, while "skin\main.zip" is joined to the folder.
bool IsFullPath(const CDuiString& path) {
  return (path.size() > 1 && path[1] == L':') || (!path.empty() && path[0] == L'\\');
}

}  // namespace

void SetResourceFolder(const CDuiString& folder) { State().folder = folder; }

const CDuiString& GetResourceFolder() { return State().folder; }

bool SetResourceZip(const CDuiString& name, const void* data, size_t length) {
  CloseResourceZip();
  SourceState& state = State();
  state.zipName = name;
  state.memory.data = data;
  state.memory.size = data != nullptr ? length : 0;
  zlib_filefunc64_def functions;
  FillMemoryFileFunc(&functions);
  // The address of the memory record takes the place of a path. The record sits in the static
  // state, not on the stack, so it is still there for reads made after this function returns.
  state.zip = unzOpen2_64(&state.memory, &functions);
  return state.zip != nullptr;
}

bool SetResourceZipFile(const CDuiString& path) {
  CloseResourceZip();
  SourceState& state = State();
  state.zipName = path;
  CDuiString full = IsFullPath(path) ? path : state.folder + path;
  zlib_filefunc64_def functions;
  FillBufferedFileFunc(&functions);
  state.zip = unzOpen2_64(full.c_str(), &functions);
  return state.zip != nullptr;
}

const CDuiString& GetResourceZipName() { return State().zipName; }

void CloseResourceZip() {
  SourceState& state = State();
  // The archive is closed before the memory record is reset, because its stream was opened over
  // that record. With no archive open, this function only clears fields that are already empty.
  if (state.zip != nullptr) unzClose(state.zip);
  state.zip = nullptr;
  state.zipName.clear();
  state.memory = ZipMemorySource();
}

bool ReadResourceFile(const CDuiString& name, std::string& bytes) {
  SourceState& state = State();
  // The name is tested, not the handle, so an archive that failed to open makes the read fail
  // here.
  if (!state.zipName.empty()) {
    return state.zip != nullptr && ReadFromArchive(state.zip, ToArchiveName(name), bytes);
  }
  return ReadFromFolder(state.folder + name, bytes);
}

std::string ToArchiveName(const CDuiString& name) {
  CDuiString slashed = name;
  for (wchar_t& c : slashed) {
    if (c == L'\\') c = L'/';
  }
  return WideToAnsiString(slashed);
}

bool ArchiveNameMatches(const std::string& archiveName, const std::string& entry) {
  if (archiveName.empty() || archiveName.size() >= kMaxArchiveName ||
      entry.size() != archiveName.size()) {
    return false;
  }
  for (size_t i = 0; i < archiveName.size(); ++i) {
    const auto a = static_cast<unsigned char>(archiveName[i]);
    const auto b = static_cast<unsigned char>(entry[i]);
    // A lead byte and its second byte are compared as a pair. In code page 932 the bytes 83 41 and
    // 83 61 are different characters, yet folding the second byte as a letter would make them
    // equal. A lead byte at the very end has no partner and is compared alone.
    if (IsDBCSLeadByteEx(CP_ACP, a) && i + 1 < archiveName.size()) {
      if (a != b || archiveName[i + 1] != entry[i + 1]) return false;
      ++i;
    } else if (!IsAsciiLetterFoldEqual(a, b)) {
      return false;
    }
  }
  return true;
}

}  // namespace UiLib
