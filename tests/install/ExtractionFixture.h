// What the extraction tests share: scratch folders on the real disk, a progress sink that
// records every step, and one call that runs either form of the extractor on the same bytes.
// The file helpers come from tests/support/TestFiles.h.
#pragma once

#include <windows.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "install/zip/Unzip.h"
#include "tests/support/TestFiles.h"

namespace extraction_test {

// A new empty folder under the temporary folder, removed with everything in it (read-only
// files included) when the object goes.
class ScratchDirectory {
 public:
  // The folder with a closing backslash.
  std::wstring path() const { return folder_.slashed(); }

 private:
  testfiles::TempFolder folder_;
};

struct ProgressStep {
  int index;
  int count;
  std::wstring entryPath;
  uint32_t result;
  bool operator==(const ProgressStep& o) const {
    return index == o.index && count == o.count && entryPath == o.entryPath && result == o.result;
  }
};
void PrintTo(const ProgressStep& step, std::ostream* os);

// Records every step and answers `answer` at the step of index `stopAt` (0 everywhere else).
class RecordingSink final : public IUnzipProgressSink {
 public:
  RecordingSink() = default;
  RecordingSink(int stopAt, uint32_t answer) : stopAt_(stopAt), answer_(answer) {}
  uint32_t OnExtractProgress(int index, int count, const std::wstring& entryPath,
                             uint32_t entryResult) override;
  std::vector<ProgressStep> steps;

 private:
  int stopAt_ = -1;
  uint32_t answer_ = 0;
};

// A FILETIME as one number of 100-ns ticks, and seconds since 1970 in the same ticks.
inline uint64_t Ticks(const FILETIME& t) {
  return (static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
}
inline uint64_t UnixTicks(int64_t seconds) { return seconds * 10000000 + 116444736000000000ull; }

enum class Form { File, Memory };
const Form kForms[] = {Form::File, Form::Memory};
const char* FormName(Form form);

// Runs UnzipAllFromFile on `archive` written to a file in `scratch`, or UnzipAllFromMemory on
// the same bytes.
uint32_t Unzip(Form form, const std::string& archive, const ScratchDirectory& scratch,
               const std::wstring& destDir, IUnzipProgressSink* sink);

}  // namespace extraction_test
