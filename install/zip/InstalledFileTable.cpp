#include "install/zip/InstalledFileTable.h"

#include <winternl.h>

#include <system_error>

#include "base/HeldFile.h"
#include "base/UniqueHandle.h"
#include "install/trust/Sha256.h"
#include "zlib.h"

namespace {

constexpr DWORD kReadPiece = 256 * 1024;
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// How long before its reading a file's last write must lie for its times to vouch for it later:
// the coarsest step a file system keeps them in (FAT's two seconds).
constexpr int64_t kTimeStepTicks = 2 * 10000000LL;
// FileInternalInformation: the file's 64-bit id alone. GetFileInformationByHandle and FileIdInfo
// ask the volume for its serial too, which costs Wine several times the open itself.
constexpr ULONG kFileInternalInformation = 6;

bool IsDots(const wchar_t* name) {
  return name[0] == L'.' && (name[1] == 0 || (name[1] == L'.' && name[2] == 0));
}

bool SameName(const std::wstring& a, const wchar_t* b) {
  return ::CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b, -1, TRUE) == CSTR_EQUAL;
}

bool IsAbsent(DWORD error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

bool ReadFileId(HANDLE file, uint64_t& id) {
  using QueryInformationFile = LONG(WINAPI*)(HANDLE, IO_STATUS_BLOCK*, void*, ULONG, ULONG);
  // Looked up once; every thread that races here stores the same address.
  static const QueryInformationFile query =
      reinterpret_cast<QueryInformationFile>(reinterpret_cast<void*>(
          ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationFile")));
  IO_STATUS_BLOCK status = {};
  LARGE_INTEGER index = {};
  if (query == nullptr ||
      query(file, &status, &index, sizeof(index), kFileInternalInformation) != 0) {
    return false;
  }
  id = static_cast<uint64_t>(index.QuadPart);
  return true;
}

// The attributes, times and size of the open file, and its id when `withId`; false when a query
// fails or it is no regular file.
bool ReadState(HANDLE file, bool withId, InstalledFileRecord& out) {
  FILE_BASIC_INFO basic;
  FILE_STANDARD_INFO standard;
  if (!::GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof(basic)) ||
      !::GetFileInformationByHandleEx(file, FileStandardInfo, &standard, sizeof(standard)) ||
      (withId && !ReadFileId(file, out.stamp.id))) {
    return false;
  }
  out.size = static_cast<uint64_t>(standard.EndOfFile.QuadPart);
  out.attributes = basic.FileAttributes;
  out.stamp.lastWrite = basic.LastWriteTime.QuadPart;
  out.stamp.changed = basic.ChangeTime.QuadPart;
  return !standard.Directory &&
         !(basic.FileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT));
}

bool SameState(const InstalledFileRecord& a, const InstalledFileRecord& b) {
  return a.size == b.size && a.attributes == b.attributes && a.stamp == b.stamp;
}

// Reads the open file from where its pointer stands to its end, one pass for its CRC-32 and
// SHA-256; false when a read or the provider fails, it ends at another size than `size`, or
// `stop` is set.
bool HashOpenFile(HANDLE file, uint64_t size, char* buffer, DWORD bufferSize, CSha256& sha,
                  const std::atomic<bool>* stop, InstalledFileRecord& out) {
  if (!sha.Begin()) return false;
  uLong crc = crc32(0L, Z_NULL, 0);
  uint64_t total = 0;
  for (;;) {
    if (stop != nullptr && *stop) return false;
    DWORD got = 0;
    if (!::ReadFile(file, buffer, bufferSize, &got, nullptr)) return false;
    if (got == 0) break;
    crc = crc32(crc, reinterpret_cast<const Bytef*>(buffer), got);
    if (!sha.Add(buffer, got)) return false;
    total += got;
  }
  out.crc = static_cast<uint32_t>(crc);
  out.sha256 = sha.Finish();
  return total == size && !out.sha256.empty();
}

}  // namespace

std::wstring InstalledFileKey(const std::wstring& relative) {
  std::wstring key = relative;
  for (wchar_t& c : key) {
    if (c == L'/') c = L'\\';
  }
  // The invariant upper case of kernel32, as the extraction keys the files it writes.
  if (!key.empty()) {
    ::LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, key.c_str(),
                    static_cast<int>(key.size()), &key[0], static_cast<int>(key.size()), nullptr,
                    nullptr, 0);
  }
  return key;
}

CInstalledFileTable::CInstalledFileTable(const std::wstring& installDir,
                                         const std::wstring& reservedName)
    : dir_(installDir.empty() || installDir.back() == L'\\' || installDir.back() == L'/'
               ? installDir
               : installDir + L"\\"),
      reservedName_(reservedName) {}

CInstalledFileTable::~CInstalledFileTable() {
  stop_ = true;
  if (reader_.joinable()) reader_.join();
}

void CInstalledFileTable::Start() {
  if (reader_.joinable()) return;
  try {
    reader_ = std::thread([this] {
      ::SetThreadPriority(::GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL);
      Read();
    });
  } catch (const std::system_error&) {
    // Without the thread every entry is judged on its own.
  }
}

void CInstalledFileTable::Finish() {
  stop_ = true;
  if (reader_.joinable()) reader_.join();
  if (root_.empty()) LearnRoot();
}

void CInstalledFileTable::LearnRoot() {
  CHeldFile root;
  if (HoldFolder(dir_, root) == 0) root_ = root.path();
}

std::wstring CInstalledFileTable::Below(const std::wstring& relative) const {
  std::wstring path = root_ + L"\\" + relative;
  for (size_t at = root_.size(); at < path.size(); ++at) {
    if (path[at] == L'/') path[at] = L'\\';
  }
  return path;
}

void CInstalledFileTable::Read() {
  const ULONGLONG started = ::GetTickCount64();
  LearnRoot();
  if (!root_.empty()) {
    buffer_.reset(new char[kReadPiece]);
    CSha256 sha;
    ReadFolder(std::wstring(), sha);
    buffer_.reset();
  }
  readMs_ = ::GetTickCount64() - started;
  complete_ = !stop_;
}

void CInstalledFileTable::ReadFolder(const std::wstring& relative, CSha256& sha) {
  WIN32_FIND_DATAW found;
  UniqueFind find(::FindFirstFileExW((Below(relative) + L"*").c_str(), FindExInfoBasic, &found,
                                     FindExSearchNameMatch, nullptr, 0));
  if (!find) return;
  do {
    if (stop_) return;
    if (IsDots(found.cFileName)) continue;
    // A link is never followed: what it points to is no file of the install directory.
    if (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) continue;
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      if (!(relative.empty() && SameName(reservedName_, found.cFileName))) {
        ReadFolder(relative + found.cFileName + L"\\", sha);
      }
    } else {
      ReadFile(relative + found.cFileName, sha);
    }
  } while (::FindNextFileW(find.get(), &found));
}

void CInstalledFileTable::ReadFile(const std::wstring& relative, CSha256& sha) {
  FILETIME now;
  ::GetSystemTimeAsFileTime(&now);
  const int64_t readAt = (static_cast<int64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
  CHeldFile file;
  InstalledFileRecord record;
  if (Open(relative, kShareAll, file) != 0 || file.kind() != HeldKind::kFile ||
      !ReadState(file.handle(), true, record) ||
      !HashOpenFile(file.handle(), record.size, buffer_.get(), kReadPiece, sha, &stop_, record)) {
    return;
  }
  // A file written while it was read holds neither digest.
  InstalledFileRecord after;
  after.stamp.id = record.stamp.id;
  if (!ReadState(file.handle(), false, after) || !SameState(after, record)) return;
  record.stampHolds = record.stamp.lastWrite < readAt - kTimeStepTicks;
  bytesRead_ += record.size;
  table_[InstalledFileKey(relative)] = std::move(record);
}

const InstalledFileRecord* CInstalledFileTable::Find(const std::wstring& relative) const {
  const auto it = table_.find(InstalledFileKey(relative));
  return it == table_.end() ? nullptr : &it->second;
}

DWORD CInstalledFileTable::Open(const std::wstring& relative, DWORD share, CHeldFile& out) const {
  if (root_.empty()) return ERROR_PATH_NOT_FOUND;
  // Opened as itself: a link to a file lists as a file under Wine, and only its final path
  // shows where it leads.
  const std::wstring path = Below(relative);
  return out.Open(path, GENERIC_READ, share, path);
}

InstalledState CInstalledFileTable::Look(const std::wstring& relative, uint64_t size, char* buffer,
                                         DWORD bufferSize, InstalledFileRecord& out,
                                         bool& hashed) const {
  hashed = false;
  out = InstalledFileRecord();
  CHeldFile file;
  const DWORD error = Open(relative, FILE_SHARE_READ, file);
  if (error != 0) return IsAbsent(error) ? InstalledState::kMissing : InstalledState::kOther;
  if (file.kind() != HeldKind::kFile || !ReadState(file.handle(), true, out)) {
    return InstalledState::kOther;
  }
  const InstalledFileRecord* record = Find(relative);
  if (record != nullptr && record->stampHolds && SameState(*record, out)) {
    out.crc = record->crc;
    out.sha256 = record->sha256;
    return InstalledState::kFile;
  }
  if (out.size != size) return InstalledState::kFile;
  hashed = true;
  CSha256 sha;
  return HashOpenFile(file.handle(), size, buffer, bufferSize, sha, nullptr, out)
             ? InstalledState::kFile
             : InstalledState::kOther;
}
