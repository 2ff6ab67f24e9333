#include "install/zip/UnchangedEntries.h"

#include <cstring>

#include "base/UniqueHandle.h"

namespace {

// The attributes a fresh unpacking would give the file and the swap would carry into place.
constexpr DWORD kKeptAttributes =
    FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;

}  // namespace

EntryChange CUnchangedEntries::Judge(unzFile zip, const std::wstring& name, uint64_t size,
                                     uint32_t crc, DWORD attributes, bool mayKeep, char* buffer) {
  const InstalledFileRecord* record = installed_.Find(name);
  if (record != nullptr &&
      (!mayKeep || record->size != size || record->crc != crc ||
       (record->attributes & kKeptAttributes) != (attributes & kKeptAttributes))) {
    return EntryChange::kChanged;
  }
  // The file is looked at again as it is now: it may have changed since it was read, or the
  // reading may have stopped before it.
  UniqueFile file(::CreateFileW((installed_.installDir() + name).c_str(), GENERIC_READ,
                                FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!file && record == nullptr) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return EntryChange::kNew;
  }
  if (!mayKeep) return EntryChange::kChanged;
  // The attributes and the size alone: GetFileInformationByHandle asks for the file's name too,
  // which Wine works out anew on every call.
  FILE_ATTRIBUTE_TAG_INFO tag = {};
  LARGE_INTEGER length = {};
  const bool regular =
      file && ::GetFileInformationByHandleEx(file.get(), FileAttributeTagInfo, &tag, sizeof(tag)) &&
      !(tag.FileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) &&
      (tag.FileAttributes & kKeptAttributes) == (attributes & kKeptAttributes) &&
      ::GetFileSizeEx(file.get(), &length) && static_cast<uint64_t>(length.QuadPart) == size;
  if (!regular) return EntryChange::kChanged;
  // Closing the entry checks the CRC-32 of all that was inflated.
  const bool same = SameData(zip, file.get(), buffer);
  if (unzCloseCurrentFile(zip) == UNZ_OK && same) {
    ++unchanged_;
    return EntryChange::kUnchanged;
  }
  // A failed reopening leaves no entry open: its writing then fails as a damaged entry would.
  unzOpenCurrentFile(zip);
  return EntryChange::kChanged;
}

bool CUnchangedEntries::SameData(unzFile zip, HANDLE file, char* buffer) {
  char* const installed = buffer + kPiece;
  for (;;) {
    const int got = unzReadCurrentFile(zip, buffer, kPiece);
    if (got < 0) return false;
    DWORD read = 0;
    // A file that is longer than the entry answers the last read with more than nothing.
    const DWORD want = got > 0 ? static_cast<DWORD>(got) : 1;
    if (!::ReadFile(file, installed, want, &read, nullptr)) return false;
    if (got == 0) return read == 0 && unzeof(zip) == 1;
    if (read != static_cast<DWORD>(got) || std::memcmp(buffer, installed, read) != 0) return false;
  }
}

void CUnchangedEntries::CountWritten(EntryChange change, uint64_t bytes) {
  ++(change == EntryChange::kNew ? added_ : changed_);
  bytesWritten_ += bytes;
}

UnchangedCounts CUnchangedEntries::counts() const {
  return {unchanged_, changed_, added_, bytesWritten_};
}
