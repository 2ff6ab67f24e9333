#include "install/zip/UnchangedEntries.h"

#include <cstring>

#include "base/HeldFile.h"

namespace {

// The attributes a fresh unpacking would give the file and the swap would carry into place.
constexpr DWORD kKeptAttributes =
    FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;

bool SameKeptAttributes(DWORD a, DWORD b) { return (a & kKeptAttributes) == (b & kKeptAttributes); }

// As the table read it while the package came: a file of another size, CRC or attributes is
// written without another look.
bool DiffersAsRead(const InstalledFileRecord* record, bool mayKeep, uint64_t size, uint32_t crc,
                   DWORD attributes) {
  return record != nullptr && (!mayKeep || record->size != size || record->crc != crc ||
                               !SameKeptAttributes(record->attributes, attributes));
}

}  // namespace

CUnchangedEntries::CUnchangedEntries(const CInstalledFileTable& installed,
                                     const ReleaseManifest* manifest)
    : installed_(installed), byDigest_(manifest != nullptr) {
  if (manifest == nullptr) return;
  for (const ManifestFile& file : manifest->files) {
    listed_.emplace(InstalledFileKey(file.name), &file);
  }
}

EntryChange CUnchangedEntries::Judge(unzFile zip, const std::wstring& name, uint64_t size,
                                     uint32_t crc, DWORD attributes, bool mayKeep, char* buffer) {
  if (byDigest_) return JudgeByDigest(zip, name, size, crc, attributes, mayKeep, buffer);
  const InstalledFileRecord* record = installed_.Find(name);
  if (DiffersAsRead(record, mayKeep, size, crc, attributes)) return EntryChange::kChanged;
  // The file is looked at again as it is now: it may have changed since it was read, or the
  // reading may have stopped before it.
  CHeldFile file;
  const DWORD error = installed_.Open(name, FILE_SHARE_READ, file);
  if (record == nullptr && (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)) {
    return EntryChange::kNew;
  }
  if (!mayKeep) return EntryChange::kChanged;
  // The attributes and the size alone: GetFileInformationByHandle asks for the volume too, which
  // costs Wine more than the open.
  FILE_ATTRIBUTE_TAG_INFO tag = {};
  LARGE_INTEGER length = {};
  const bool regular =
      error == 0 && file.kind() == HeldKind::kFile &&
      ::GetFileInformationByHandleEx(file.handle(), FileAttributeTagInfo, &tag, sizeof(tag)) &&
      SameKeptAttributes(tag.FileAttributes, attributes) &&
      ::GetFileSizeEx(file.handle(), &length) && static_cast<uint64_t>(length.QuadPart) == size;
  if (!regular) return EntryChange::kChanged;
  // Closing the entry checks the CRC-32 of all that was inflated.
  const bool same = SameData(zip, file.handle(), buffer);
  if (unzCloseCurrentFile(zip) == UNZ_OK && same) {
    ++unchanged_;
    return EntryChange::kUnchanged;
  }
  // A failed reopening leaves no entry open: its writing then fails as a damaged entry would.
  unzOpenCurrentFile(zip);
  return EntryChange::kChanged;
}

EntryChange CUnchangedEntries::JudgeByDigest(unzFile zip, const std::wstring& name, uint64_t size,
                                             uint32_t crc, DWORD attributes, bool mayKeep,
                                             char* buffer) {
  const InstalledFileRecord* record = installed_.Find(name);
  if (DiffersAsRead(record, mayKeep, size, crc, attributes)) return EntryChange::kChanged;
  // A later entry of a name only tells new from changed: nothing is hashed for it.
  const uint64_t wanted = mayKeep ? size : UINT64_MAX;
  InstalledFileRecord now;
  bool hashed = false;
  const InstalledState state = installed_.Look(name, wanted, buffer, 2 * kPiece, now, hashed);
  if (hashed) ++hashed_;
  if (state == InstalledState::kMissing && record == nullptr) return EntryChange::kNew;
  // An entry the manifest does not list as it stands is written, and the check of staging
  // against the manifest refuses it; so is one whose CRC is not that of the listed bytes.
  const auto listed = listed_.find(InstalledFileKey(name));
  if (!mayKeep || state != InstalledState::kFile || listed == listed_.end() ||
      listed->second->size != size || now.size != size || now.crc != crc ||
      now.sha256 != listed->second->sha256 || !SameKeptAttributes(now.attributes, attributes)) {
    return EntryChange::kChanged;
  }
  // Nothing of it was read, so closing it checks nothing.
  unzCloseCurrentFile(zip);
  ++unchanged_;
  std::lock_guard<std::mutex> hold(keptLock_);
  keptByDigest_.insert(InstalledFileKey(name));
  return EntryChange::kUnchanged;
}

bool CUnchangedEntries::KeptByDigest(const std::wstring& relative) const {
  std::lock_guard<std::mutex> hold(keptLock_);
  return keptByDigest_.count(InstalledFileKey(relative)) > 0;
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
  return {unchanged_, changed_, added_, bytesWritten_, hashed_};
}
