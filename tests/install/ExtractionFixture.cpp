/*
 * Feeds the same archive bytes to the extractor from a file or from memory, and keeps and prints
 * the progress steps reported on the way.
 */
#include "tests/install/ExtractionFixture.h"

#include <cstdio>

namespace extraction_test {

void PrintTo(const ProgressStep& step, std::ostream* os) {
  std::string path;
  for (wchar_t c : step.entryPath) {
    if (c < 0x80) {
      path += static_cast<char>(c);
    } else {
      char hex[12];
      snprintf(hex, sizeof hex, "\\u%04x", static_cast<unsigned>(c));
      path += hex;
    }
  }
  *os << "{" << step.index << "/" << step.count << " \"" << path << "\" " << step.result << "}";
}

uint32_t RecordingSink::OnExtractProgress(int index, int count, const std::wstring& entryPath,
                                          uint32_t entryResult) {
  // Recorded before answering, so the step that gets the nonzero answer is in the list too.
  steps.push_back(ProgressStep{index, count, entryPath, entryResult});
  return index == stopAt_ ? answer_ : 0;
}

const char* FormName(Form form) { return form == Form::File ? "file" : "memory"; }

uint32_t Unzip(Form form, const std::string& archive, const ScratchDirectory& scratch,
               const std::wstring& destDir, IUnzipProgressSink* sink) {
  if (form == Form::Memory) {
    return UnzipAllFromMemory(archive.data(), archive.size(), destDir, sink);
  }
  const std::wstring zipPath = scratch.path() + L"package.zip";
  // A failed write returns before the extractor runs, leaving the sink without steps.
  if (!testfiles::WriteWholeFile(zipPath, archive)) return 0xFFFFFFFF;
  return UnzipAllFromFile(zipPath, destDir, sink);
}

}  // namespace extraction_test
