#include "install/zip/InstalledFileTable.h"

#include <system_error>

#include "base/UniqueHandle.h"
#include "zlib.h"

namespace {

constexpr DWORD kReadPiece = 256 * 1024;

bool IsDots(const wchar_t* name) {
  return name[0] == L'.' && (name[1] == 0 || (name[1] == L'.' && name[2] == 0));
}

bool SameName(const std::wstring& a, const wchar_t* b) {
  return ::CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b, -1, TRUE) == CSTR_EQUAL;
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
    reader_ = std::thread(&CInstalledFileTable::Read, this);
  } catch (const std::system_error&) {
    // Without the thread every entry is judged on its own.
  }
}

void CInstalledFileTable::Finish() {
  stop_ = true;
  if (reader_.joinable()) reader_.join();
}

void CInstalledFileTable::Read() {
  const ULONGLONG started = ::GetTickCount64();
  buffer_.reset(new unsigned char[kReadPiece]);
  ReadFolder(std::wstring());
  buffer_.reset();
  readMs_ = ::GetTickCount64() - started;
  complete_ = !stop_;
}

void CInstalledFileTable::ReadFolder(const std::wstring& relative) {
  WIN32_FIND_DATAW found;
  UniqueFind find(::FindFirstFileExW((dir_ + relative + L"*").c_str(), FindExInfoBasic, &found,
                                     FindExSearchNameMatch, nullptr, 0));
  if (!find) return;
  do {
    if (stop_) return;
    if (IsDots(found.cFileName)) continue;
    // A link is never followed: what it points to is no file of the install directory.
    if (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) continue;
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      if (!(relative.empty() && SameName(reservedName_, found.cFileName))) {
        ReadFolder(relative + found.cFileName + L"\\");
      }
    } else {
      ReadFile(relative + found.cFileName, found.dwFileAttributes);
    }
  } while (::FindNextFileW(find.get(), &found));
}

void CInstalledFileTable::ReadFile(const std::wstring& relative, DWORD attributes) {
  UniqueFile file(::CreateFileW((dir_ + relative).c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING,
                                FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!file) return;
  uLong crc = crc32(0L, Z_NULL, 0);
  uint64_t size = 0;
  for (;;) {
    if (stop_) return;
    DWORD got = 0;
    if (!::ReadFile(file.get(), buffer_.get(), kReadPiece, &got, nullptr)) return;
    if (got == 0) break;
    crc = crc32(crc, buffer_.get(), got);
    size += got;
  }
  bytesRead_ += size;
  table_[InstalledFileKey(relative)] = {size, static_cast<uint32_t>(crc), attributes};
}

const InstalledFileRecord* CInstalledFileTable::Find(const std::wstring& relative) const {
  const auto it = table_.find(InstalledFileKey(relative));
  return it == table_.end() ? nullptr : &it->second;
}
