#include "tests/install/ExtractionFixture.h"

#include <algorithm>
#include <atomic>

#include "base/UniqueHandle.h"

namespace extraction_test {

ScratchDirectory::ScratchDirectory() {
  static std::atomic<unsigned> serial{0};
  wchar_t temp[MAX_PATH];
  ::GetTempPathW(MAX_PATH, temp);
  path_ = std::wstring(temp) + L"kivaro-unzip-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
          std::to_wstring(++serial) + L"\\";
  RemoveTree(path_);
  ::CreateDirectoryW(path_.c_str(), nullptr);
}

ScratchDirectory::~ScratchDirectory() { RemoveTree(path_); }

void RemoveTree(const std::wstring& path) {
  std::wstring root = path;
  if (!root.empty() && root.back() != L'\\') root += L'\\';
  WIN32_FIND_DATAW found;
  HANDLE search = ::FindFirstFileW((root + L"*").c_str(), &found);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring name = found.cFileName;
      if (name == L"." || name == L"..") continue;
      const std::wstring child = root + name;
      ::SetFileAttributesW(child.c_str(), FILE_ATTRIBUTE_NORMAL);
      if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        RemoveTree(child);
      } else {
        ::DeleteFileW(child.c_str());
      }
    } while (::FindNextFileW(search, &found));
    ::FindClose(search);
  }
  ::RemoveDirectoryW(root.c_str());
}

namespace {

void ListInto(const std::wstring& root, const std::wstring& relative,
              std::vector<std::wstring>& out) {
  WIN32_FIND_DATAW found;
  HANDLE search = ::FindFirstFileW((root + relative + L"*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    const std::wstring name = found.cFileName;
    if (name == L"." || name == L"..") continue;
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      out.push_back(relative + name + L"\\");
      ListInto(root, relative + name + L"\\", out);
    } else {
      out.push_back(relative + name);
    }
  } while (::FindNextFileW(search, &found));
  ::FindClose(search);
}

}  // namespace

std::vector<std::wstring> ListTree(const std::wstring& root) {
  std::vector<std::wstring> out;
  ListInto(root, L"", out);
  std::sort(out.begin(), out.end());
  return out;
}

bool ReadWholeFile(const std::wstring& path, std::string& bytes) {
  UniqueFile file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                0, nullptr));
  LARGE_INTEGER size;
  if (!file || !::GetFileSizeEx(file.get(), &size)) return false;
  bytes.assign(static_cast<size_t>(size.QuadPart), '\0');
  DWORD got = 0;
  return bytes.empty() ||
         (::ReadFile(file.get(), &bytes[0], static_cast<DWORD>(bytes.size()), &got, nullptr) &&
          got == bytes.size());
}

bool WriteWholeFile(const std::wstring& path, const std::string& bytes) {
  UniqueFile file(
      ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
  DWORD written = 0;
  return file &&
         ::WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written,
                     nullptr) &&
         written == bytes.size();
}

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

void PrintTo(const WrittenEntry& entry, std::ostream* os) {
  PrintTo(ProgressStep{0, 0, entry.entryPath, entry.result}, os);
  *os << " " << entry.bytes << " bytes, Win32 error " << entry.win32Error;
}

void RecordingSink::OnEntryWritten(const std::wstring& entryPath, uint64_t bytes,
                                   uint32_t entryResult, uint32_t win32Error) {
  written.push_back(WrittenEntry{entryPath, bytes, entryResult, win32Error});
}

uint32_t RecordingSink::OnExtractProgress(int index, int count, const std::wstring& entryPath,
                                          uint32_t entryResult) {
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
  if (!WriteWholeFile(zipPath, archive)) return 0xFFFFFFFF;
  return UnzipAllFromFile(zipPath, destDir, sink);
}

}  // namespace extraction_test
