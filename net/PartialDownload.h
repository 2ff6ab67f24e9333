// The record kept beside a partial download, so that a later run can go on from its bytes: the
// address it came from (without user name, password and query, which may be credentials) and
// the validator of the answer its bytes belong to. The record is "<file>.resume", in the same
// held folder as the file; both are read, written and deleted by handle there, never through a
// link.
#pragma once

#include <string>

#include "base/HeldFile.h"

struct PartialRecord {
  std::wstring url;        // without user name, password, query and fragment
  std::wstring validator;  // the strong ETag or the Last-Modified date, as the server sent it
};

// The record's name for the download file `fileName`.
std::wstring PartialRecordName(const std::wstring& fileName);

// The record for `url` and `validator`: the URL stripped of its credentials and query.
PartialRecord MakePartialRecord(const std::wstring& url, const std::wstring& validator);

// Reads the record beside `fileName` in `folder`; false when there is none, it is a link, or it
// cannot be read whole.
[[nodiscard]] bool ReadPartialRecord(const CHeldFile& folder, const std::wstring& fileName,
                                     PartialRecord& record);

// Writes (replaces) the record beside `fileName` in `folder`, whole or not at all; false when it
// cannot, a link in its place included.
[[nodiscard]] bool WritePartialRecord(const CHeldFile& folder, const std::wstring& fileName,
                                      const PartialRecord& record);

// Deletes the download file `fileName` of `folder` and its record; a link is left as it is. True
// when neither is left.
bool DeleteDownloadedFile(const CHeldFile& folder, const std::wstring& fileName);
