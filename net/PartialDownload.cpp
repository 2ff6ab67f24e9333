/*
 * Keeps a small UTF-8 text record beside a download, so that a later run can tell which address
 * and which version its bytes belong to. Writer and reader share one format: a "url " line, then a
 * "validator " line, each ended by a line feed. A record that departs from it is refused.
 */
#include "net/PartialDownload.h"

#include <windows.h>

#include <cwchar>

#include "base/HeldFile.h"
#include "base/RunLog.h"
#include "base/TextEncoding.h"

namespace {

// A record is two short lines; anything longer is not one of ours.
constexpr DWORD kMaxRecordBytes = 8192;
constexpr wchar_t kUrlKey[] = L"url ";
constexpr wchar_t kValidatorKey[] = L"validator ";

}  // namespace

std::wstring PartialRecordName(const std::wstring& fileName) { return fileName + L".resume"; }

PartialRecord MakePartialRecord(const std::wstring& url, const std::wstring& validator) {
  return PartialRecord{RunLog::UrlForLog(url.substr(0, url.find_first_of(L"?#"))), validator};
}

bool ReadPartialRecord(const CHeldFile& folder, const std::wstring& fileName,
                       PartialRecord& record) {
  std::string bytes;
  if (ReadWholeEntry(folder, PartialRecordName(fileName), kMaxRecordBytes, bytes) != 0) {
    return false;
  }
  std::wstring text;
  if (!Utf8ToWide(bytes, text)) return false;
  const size_t urlEnd = text.find(L'\n');
  if (text.compare(0, wcslen(kUrlKey), kUrlKey) != 0 || urlEnd == std::wstring::npos) return false;
  const size_t validatorStart = urlEnd + 1;
  const size_t validatorEnd = text.find(L'\n', validatorStart);
  // The second line feed must be the last character, so a line break inside either value makes the
  // record unreadable.
  if (text.compare(validatorStart, wcslen(kValidatorKey), kValidatorKey) != 0 ||
      validatorEnd == std::wstring::npos || validatorEnd + 1 != text.size()) {
    return false;
  }
  record.url = text.substr(wcslen(kUrlKey), urlEnd - wcslen(kUrlKey));
  record.validator = text.substr(validatorStart + wcslen(kValidatorKey),
                                 validatorEnd - validatorStart - wcslen(kValidatorKey));
  // An empty value is refused only after the fields were set, so `record` may have changed even
  // when the answer is false.
  return !record.url.empty() && !record.validator.empty();
}

bool WritePartialRecord(const CHeldFile& folder, const std::wstring& fileName,
                        const PartialRecord& record) {
  std::string bytes;
  const std::wstring name = PartialRecordName(fileName);
  return WideToUtf8(
             std::wstring(kUrlKey) + record.url + L"\n" + kValidatorKey + record.validator + L"\n",
             bytes) &&
         WriteWholeEntry(folder, name, name + L".new", bytes) == 0;
}

bool DeleteDownloadedFile(const CHeldFile& folder, const std::wstring& fileName) {
  // Kept in a variable so that deleting the record is tried even when deleting the file failed.
  const bool fileGone = DeleteEntry(folder, fileName) == 0;
  return DeleteEntry(folder, PartialRecordName(fileName)) == 0 && fileGone;
}
