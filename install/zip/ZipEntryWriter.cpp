#include "install/zip/ZipEntryWriter.h"

#include <windows.h>

#include "base/HeldCreate.h"
#include "base/LittleEndian.h"
#include "base/RunLog.h"
#include "base/TextEncoding.h"
#include "base/UniqueHandle.h"
#include "install/apply/DirectoryChain.h"
#include "install/zip/Unzip.h"
#include "install/zip/ZipEntryName.h"

namespace {

// One buffer of this size per open archive serves every file entry.
constexpr unsigned kWorkBufferSize = 16384;
// An output path this long or longer is not opened: the plain Win32 file calls stop there.
constexpr size_t kMaxEntryPath = MAX_PATH;
constexpr uLong kFlagEncrypted = 0x0001;
// A stored name or extra field is at most this long (its length is a 16-bit field).
constexpr unsigned kMaxStoredField = 0xFFFF;

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

// The path as Windows resolves it; empty when it cannot be resolved or is longer than
// kMaxResolvedPath.
constexpr DWORD kMaxResolvedPath = 2 * MAX_PATH;
std::wstring FullPath(const std::wstring& path) {
  wchar_t full[kMaxResolvedPath];
  const DWORD length = ::GetFullPathNameW(path.c_str(), kMaxResolvedPath, full, nullptr);
  return length == 0 || length >= kMaxResolvedPath ? std::wstring() : std::wstring(full, length);
}

// Deletes by handle the file `name` of `folder` that an earlier entry wrote, never what a link
// in its place leads to. 0 when it is gone or was never there.
DWORD DeleteEarlier(HANDLE folder, const std::wstring& name) {
  UniqueFile earlier;
  DWORD error = OpenPlainNameIn(folder, name, DELETE | FILE_WRITE_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, earlier);
  if (error != 0) return error == ERROR_FILE_NOT_FOUND ? 0 : error;
  // The earlier entry may have made it read-only.
  FILE_BASIC_INFO basic = {};
  basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
  FILE_DISPOSITION_INFO dispose = {TRUE};
  if (!::SetFileInformationByHandle(earlier.get(), FileBasicInfo, &basic, sizeof basic) ||
      !::SetFileInformationByHandle(earlier.get(), FileDispositionInfo, &dispose, sizeof dispose)) {
    return ::GetLastError();
  }
  return 0;
}

void ApplyTimes(HANDLE file, const ZipEntryInfo& info) {
  // An all-zero time stands for one the entry does not name; the file keeps its own there.
  auto given = [](const FILETIME& t) { return t.dwLowDateTime || t.dwHighDateTime ? &t : nullptr; };
  ::SetFileTime(file, given(info.creationTime), given(info.accessTime), given(info.writeTime));
}

}  // namespace

CZipEntryWriter::CZipEntryWriter(unzFile zip, CUnpackFolders& folders)
    : zip_(zip),
      folders_(folders),
      destination_(folders.path()),
      fullDestination_(FullPath(folders.path())) {}

uint32_t CZipEntryWriter::ExtractCurrent(int index, std::wstring& entryPath, bool follows) {
  EntryRecord entry;
  entry.info.index = index;
  entryPath = destination_;
  refusal_ = nullptr;
  refusedAt_.clear();
  error_ = ERROR_SUCCESS;
  storedLength_ = 0;
  uint32_t result = ReadEntry(entry);
  if (result == UnzipOk) {
    entryPath += entry.info.name;
    result = WriteEntry(entry, entryPath, follows);
    // What someone else put in the way is named where it is.
    if (!refusedAt_.empty()) entryPath = refusedAt_;
  }
  unzCloseCurrentFile(zip_);
  if (refusal_ != nullptr) {
    RunLog::Line(L"unpacking refused: entry " + std::to_wstring(index) + L" " +
                 EscapedEntryName(std::string(names_.get(), storedLength_)) + L": " +
                 AnsiToWideString(refusal_) + refusedAt_);
  }
  // The error of the call that failed, not of the clean-up after it: a full disk must be told
  // as one.
  ::SetLastError(error_);
  return result;
}

uint32_t CZipEntryWriter::Refuse(uint32_t result, const char* words) {
  refusal_ = words;
  return result;
}

uint32_t CZipEntryWriter::Failed(uint32_t result) { return Failed(result, ::GetLastError()); }

uint32_t CZipEntryWriter::Failed(uint32_t result, DWORD error) {
  error_ = error;
  return result;
}

DWORD CZipEntryWriter::RefuseName(DWORD error, const std::wstring& path) {
  refusal_ =
      error == kErrorLinkInPath ? "a link in the way at " : "a name this run did not write at ";
  refusedAt_ = path;
  return error;
}

DWORD CZipEntryWriter::FolderOf(const std::wstring& relative, HANDLE& out) {
  // A package lists the entries of one folder together: most entries find theirs at hand.
  if (lastHandle_ == nullptr || relative != lastFolder_) {
    std::wstring refused;
    if (const DWORD error = folders_.Folder(relative, lastHandle_, refused)) {
      lastHandle_ = nullptr;
      return error == ERROR_ALREADY_EXISTS || error == kErrorLinkInPath ? RefuseName(error, refused)
                                                                        : error;
    }
    lastFolder_ = relative;
  }
  out = lastHandle_;
  return 0;
}

DWORD CZipEntryWriter::CreateEntryFile(HANDLE folder, const std::wstring& plain, DWORD attributes,
                                       bool follows, UniqueFile& out) {
  const std::wstring name = plain.substr(plain.find_last_of(L'\\') + 1);
  DWORD error = CreateNewFileIn(folder, name, attributes, out);
  if (error != ERROR_ALREADY_EXISTS) return error;
  if (follows) {
    error = DeleteEarlier(folder, name);
    if (error == 0) error = CreateNewFileIn(folder, name, attributes, out);
    if (error != ERROR_ALREADY_EXISTS && error != kErrorLinkInPath) return error;
  } else {
    UniqueFile standing;
    if (OpenPlainNameIn(folder, name, FILE_READ_ATTRIBUTES,
                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                        standing) == kErrorLinkInPath) {
      error = kErrorLinkInPath;
    }
  }
  return RefuseName(error, destination_ + plain);
}

bool CZipEntryWriter::ReadRecord(unz_file_info64& record, std::wstring& name) {
  // The whole stored name and the central extra field: a Unicode Path field's checksum covers
  // every byte of the name.
  if (!names_) names_.reset(new char[kMaxStoredField]);
  if (!centralExtra_) centralExtra_.reset(new unsigned char[kMaxStoredField]);
  if (unzGetCurrentFileInfo64(zip_, &record, names_.get(), kMaxStoredField, centralExtra_.get(),
                              kMaxStoredField, nullptr, 0) != UNZ_OK) {
    return false;
  }
  storedLength_ = record.size_filename;
  StoredEntryName stored;
  stored.bytes = names_.get();
  stored.length = record.size_filename;
  stored.flags = record.flag;
  stored.versionMadeBy = record.version;
  stored.extra = centralExtra_.get();
  stored.extraSize = record.size_file_extra;
  name = StripEntryName(DecodeStoredEntryName(stored));
  return true;
}

uint32_t CZipEntryWriter::ReadEntry(EntryRecord& entry) {
  unz_file_info64 record = {};
  ZipEntryInfo& info = entry.info;
  if (!ReadRecord(record, info.name)) return Refuse(UnzipCorrupt, "damaged central record");
  // minizip would pass other methods through as raw bytes; only stored and deflate are data.
  if (record.compression_method != 0 && record.compression_method != Z_DEFLATED) {
    return Refuse(UnzipCorrupt, "unsupported method");
  }
  // Opening the entry compares its local header with the central record.
  if (unzOpenCurrentFile(zip_) != UNZ_OK) {
    return Refuse(UnzipCorrupt, "local header disagrees with the central record");
  }
  const int extraSize = unzGetLocalExtrafield(zip_, nullptr, 0);
  if (extraSize < 0) return Refuse(UnzipReadFailed, "local extra field cannot be read");
  extra_.resize(static_cast<size_t>(extraSize));
  if (extraSize > 0 && unzGetLocalExtrafield(zip_, extra_.data(), extraSize) != extraSize) {
    return Refuse(UnzipReadFailed, "local extra field cannot be read");
  }

  info.attributes = EntryAttributes(record.version, record.external_fa);
  if (IsFolderEntry(info.attributes, info.name, record.uncompressed_size)) {
    info.attributes |= FILE_ATTRIBUTE_DIRECTORY;
  }
  info.compressedSize = static_cast<uint32_t>(record.compressed_size);
  info.uncompressedSize = static_cast<uint32_t>(record.uncompressed_size);
  info.writeTime = DosDateTimeToFileTime(record.dosDate);
  info.accessTime = info.writeTime;
  info.creationTime = info.writeTime;
  ApplyExtendedTimestamp(extra_.data(), extra_.size(), info);
  entry.encrypted = (record.flag & kFlagEncrypted) != 0;
  entry.crc = static_cast<uint32_t>(record.crc);
  entry.size = record.uncompressed_size;
  return UnzipOk;
}

bool CZipEntryWriter::StaysInside(const std::wstring& entryPath) const {
  wchar_t full[kMaxResolvedPath];
  const DWORD length = ::GetFullPathNameW(entryPath.c_str(), kMaxResolvedPath, full, nullptr);
  const int prefix = static_cast<int>(fullDestination_.size());
  return prefix != 0 && length != 0 && length < kMaxResolvedPath &&
         static_cast<int>(length) >= prefix &&
         CompareStringOrdinal(full, prefix, fullDestination_.c_str(), prefix, TRUE) == CSTR_EQUAL;
}

uint32_t CZipEntryWriter::WriteEntry(const EntryRecord& entry, const std::wstring& entryPath,
                                     bool follows) {
  // The stripped name is joined only when nothing in it can lead Windows out of the
  // destination, and the joined path is checked once more as Windows will read it.
  if (!IsSafeEntryName(entry.info.name) || !StaysInside(entryPath)) {
    return Refuse(UnzipNoFile, "unsafe name");
  }
  if (entry.info.attributes & FILE_ATTRIBUTE_DIRECTORY) {
    HANDLE folder = nullptr;
    if (const DWORD error = FolderOf(PlainEntryName(entry.info.name), folder)) {
      return Failed(UnzipNoFile, error);
    }
    return UnzipOk;
  }
  return WriteFileEntry(entry, entryPath, follows);
}

uint32_t CZipEntryWriter::WriteFileEntry(const EntryRecord& entry, const std::wstring& entryPath,
                                         bool follows) {
  if (entryPath.size() >= kMaxEntryPath) return Refuse(UnzipNoFile, "name too long");
  EntryChange change = EntryChange::kNew;
  if (unchanged_ != nullptr && !entry.encrypted) {
    if (!compareBuffer_) compareBuffer_.reset(new char[2 * CUnchangedEntries::kPiece]);
    change = unchanged_->Judge(zip_, entry.info.name, entry.size, entry.crc, entry.info.attributes,
                               !follows, compareBuffer_.get());
    if (change == EntryChange::kUnchanged) return UnzipOk;
  }
  // A name that ends in a separator, or in a "." component, names its folder and no file.
  const size_t nameStart = entryPath.find_last_of(L"\\/") + 1;
  const std::wstring plain = PlainEntryName(entry.info.name);
  if (nameStart == entryPath.size() ||
      entryPath.compare(nameStart, std::wstring::npos, L".") == 0 || plain.empty()) {
    return Refuse(UnzipNoFile, "no file name");
  }
  const size_t slash = plain.find_last_of(L'\\');
  HANDLE folder = nullptr;
  UniqueFile file;
  if (const DWORD error =
          FolderOf(slash == std::wstring::npos ? std::wstring() : plain.substr(0, slash), folder)) {
    return Failed(UnzipNoFile, error);
  }
  if (const DWORD error = CreateEntryFile(folder, plain, entry.info.attributes, follows, file)) {
    return Failed(UnzipNoFile, error);
  }
  uint32_t result = entry.encrypted ? Refuse(UnzipPassword, "encrypted") : CopyData(file.get());
  // Closing the entry compares the CRC-32 of all that was read with the recorded one.
  if (unzCloseCurrentFile(zip_) == UNZ_CRCERROR && result == UnzipOk) {
    result = Refuse(UnzipInflateFailed, "CRC mismatch");
  }
  if (result == UnzipOk) {
    ApplyTimes(file.get(), entry.info);
    if (unchanged_ != nullptr) unchanged_->CountWritten(change, entry.size);
  }
  return result;
}

uint32_t CZipEntryWriter::CopyData(void* file) {
  if (!buffer_) buffer_.reset(new char[kWorkBufferSize]);
  for (;;) {
    const int got = unzReadCurrentFile(zip_, buffer_.get(), kWorkBufferSize);
    if (got == UNZ_ERRNO) return Refuse(UnzipInflateFailed, "the package cannot be read");
    // inflate can go no further once the entry's compressed bytes are spent.
    if (got == Z_BUF_ERROR) {
      return Refuse(UnzipInflateFailed, "data ends before its recorded size");
    }
    if (got < 0) return Refuse(UnzipInflateFailed, "data does not inflate");
    // A write that takes part of the piece is followed by one for the rest, which then fails
    // with the reason (a full disk) where the first said nothing.
    for (DWORD done = 0; done < static_cast<DWORD>(got);) {
      DWORD written = 0;
      if (!::WriteFile(file, buffer_.get() + done, static_cast<DWORD>(got) - done, &written,
                       nullptr)) {
        return Failed(UnzipWriteFailed);
      }
      if (written == 0) {
        ::SetLastError(ERROR_WRITE_FAULT);
        return Failed(UnzipWriteFailed);
      }
      done += written;
    }
    if (unzeof(zip_) == 1) return UnzipOk;
    if (got == 0) return Refuse(UnzipInflateFailed, "data ends before its recorded size");
  }
}

std::unique_ptr<CUnpackFolders> PrepareDestination(const std::wstring& destDir) {
  // An empty destination would join every name to the root of the current drive.
  if (destDir.empty()) return nullptr;
  std::wstring destination = destDir;
  if (!IsSeparator(destination.back())) destination += L'\\';
  // A missing destination is created with every missing parent, from a full path only.
  if (::GetFileAttributesW(destination.c_str()) == INVALID_FILE_ATTRIBUTES &&
      !CreateDirectoryWithParents(destination)) {
    return nullptr;
  }
  CHeldFile held;
  if (HoldFolder(destination, held) != 0) return nullptr;
  return std::make_unique<CUnpackFolders>(UniqueFile(held.Release()), destination);
}

// minizip takes an end record found at offset 0 for none at all, so the one archive that holds
// no entries, an end record alone (with its comment), never opens there. Recognised here.
bool IsEmptyArchive(const zlib_filefunc64_def& io, const void* source) {
  constexpr size_t kEndRecordSize = 22;
  voidpf stream =
      io.zopen64_file(io.opaque, source, ZLIB_FILEFUNC_MODE_READ | ZLIB_FILEFUNC_MODE_EXISTING);
  if (stream == nullptr) return false;
  unsigned char record[kEndRecordSize];
  bool empty = false;
  if (io.zseek64_file(io.opaque, stream, 0, ZLIB_FILEFUNC_SEEK_END) == 0) {
    const ZPOS64_T size = io.ztell64_file(io.opaque, stream);
    empty = size >= kEndRecordSize && size <= kEndRecordSize + 0xFFFF &&
            io.zseek64_file(io.opaque, stream, 0, ZLIB_FILEFUNC_SEEK_SET) == 0 &&
            io.zread_file(io.opaque, stream, record, kEndRecordSize) == kEndRecordSize &&
            Le32(record) == 0x06054b50 && Le32(record + 4) == 0 && Le32(record + 8) == 0 &&
            Le32(record + 12) == 0 && Le32(record + 16) == 0 &&
            Le16(record + 20) == size - kEndRecordSize;
  }
  io.zclose_file(io.opaque, stream);
  return empty;
}

ZipEntrySummary CZipEntryWriter::SummarizeCurrent() {
  ZipEntrySummary summary;
  unz_file_info64 record = {};
  std::wstring name;
  if (!ReadRecord(record, name)) return summary;
  summary.readable = true;
  summary.compressedSize = record.compressed_size;
  summary.directory = IsFolderEntry(EntryAttributes(record.version, record.external_fa), name,
                                    record.uncompressed_size);
  const std::wstring path = destination_ + name;
  // Windows resolves "a.txt." and "A.TXT" to the same file as "a.txt". Upper case by the
  // invariant locale of kernel32: user32's CharUpperBuffW would cost a few MB under Wine.
  std::wstring target = FullPath(path);
  if (target.empty()) target = path;
  ::LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, target.c_str(),
                  static_cast<int>(target.size()), &target[0], static_cast<int>(target.size()),
                  nullptr, nullptr, 0);
  uint64_t hash = 14695981039346656037ull;
  for (wchar_t c : target) hash = (hash ^ static_cast<uint16_t>(c)) * 1099511628211ull;
  summary.targetKey = hash;
  return summary;
}
