#include "net/PartialDownload.h"

#include <windows.h>

#include <cwchar>

#include "base/HeldFile.h"
#include "base/RunLog.h"
#include "base/TextEncoding.h"
#include "base/UniqueHandle.h"

namespace {

// A record is two short lines; anything longer is not one of ours.
constexpr DWORD kMaxRecordBytes = 8192;
constexpr wchar_t kUrlKey[] = L"url ";
constexpr wchar_t kValidatorKey[] = L"validator ";

bool Gone(const std::wstring& path) {
  return DeleteFileW(path.c_str()) || GetLastError() == ERROR_FILE_NOT_FOUND;
}

}  // namespace

std::wstring PartialRecordPath(const std::wstring& filePath) { return filePath + L".resume"; }

PartialRecord MakePartialRecord(const std::wstring& url, const std::wstring& validator) {
  return PartialRecord{RunLog::UrlForLog(url.substr(0, url.find_first_of(L"?#"))), validator};
}

bool ReadPartialRecord(const std::wstring& filePath, PartialRecord& record) {
  // A record planted as a link is never one of ours.
  const std::wstring path = PartialRecordPath(filePath);
  if (RefuseLinkAt(path) != 0) return false;
  const UniqueFile file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  BY_HANDLE_FILE_INFORMATION info = {};
  if (!file || !GetFileInformationByHandle(file.get(), &info) || info.nFileSizeHigh != 0 ||
      info.nFileSizeLow > kMaxRecordBytes) {
    return false;
  }
  std::string bytes(info.nFileSizeLow, '\0');
  DWORD got = 0;
  if (!bytes.empty() &&
      (!ReadFile(file.get(), &bytes[0], static_cast<DWORD>(bytes.size()), &got, nullptr) ||
       got != bytes.size())) {
    return false;
  }
  std::wstring text;
  if (!Utf8ToWide(bytes, text)) return false;
  const size_t urlEnd = text.find(L'\n');
  if (text.compare(0, wcslen(kUrlKey), kUrlKey) != 0 || urlEnd == std::wstring::npos) return false;
  const size_t validatorStart = urlEnd + 1;
  const size_t validatorEnd = text.find(L'\n', validatorStart);
  if (text.compare(validatorStart, wcslen(kValidatorKey), kValidatorKey) != 0 ||
      validatorEnd == std::wstring::npos || validatorEnd + 1 != text.size()) {
    return false;
  }
  record.url = text.substr(wcslen(kUrlKey), urlEnd - wcslen(kUrlKey));
  record.validator = text.substr(validatorStart + wcslen(kValidatorKey),
                                 validatorEnd - validatorStart - wcslen(kValidatorKey));
  return !record.url.empty() && !record.validator.empty();
}

bool WritePartialRecord(const std::wstring& filePath, const PartialRecord& record) {
  std::string bytes;
  if (!WideToUtf8(
          std::wstring(kUrlKey) + record.url + L"\n" + kValidatorKey + record.validator + L"\n",
          bytes)) {
    return false;
  }
  const std::wstring path = PartialRecordPath(filePath);
  // A record planted as a link would send the write elsewhere: never written through.
  if (RefuseLinkAt(path) != 0) return false;
  const UniqueFile file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
  DWORD written = 0;
  return file &&
         WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
         written == bytes.size();
}

bool DeleteDownloadedFile(const std::wstring& filePath) {
  const bool fileGone = Gone(filePath);
  return Gone(PartialRecordPath(filePath)) && fileGone;
}
