// The record kept beside a partial download, so that a later run can go on from its bytes: the
// address it came from (without user name, password and query, which may be credentials) and
// the validator of the answer its bytes belong to. The record is "<file>.resume".
#pragma once

#include <string>

struct PartialRecord {
  std::wstring url;        // without user name, password, query and fragment
  std::wstring validator;  // the strong ETag or the Last-Modified date, as the server sent it
};

// The record's path for the download file `filePath`.
std::wstring PartialRecordPath(const std::wstring& filePath);

// The record for `url` and `validator`: the URL stripped of its credentials and query.
PartialRecord MakePartialRecord(const std::wstring& url, const std::wstring& validator);

// Reads the record beside `filePath`; false when there is none or it cannot be read whole.
[[nodiscard]] bool ReadPartialRecord(const std::wstring& filePath, PartialRecord& record);

// Writes (replaces) the record beside `filePath`; false when it cannot be written whole.
[[nodiscard]] bool WritePartialRecord(const std::wstring& filePath, const PartialRecord& record);

// Deletes the download file `filePath` and its record. True when neither is left.
bool DeleteDownloadedFile(const std::wstring& filePath);
