// Packages whose entry names try every way out of the destination the Windows path rules
// offer. Whatever the name, nothing is created outside the destination.
#include "install/zip/Unzip.h"

#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/install/ExtractionFixture.h"
#include "tests/support/ZipBuilder.h"

using namespace extraction_test;
using namespace testfiles;
using namespace zipfixture;

namespace {

constexpr int kAnyResult = -1;

struct HostileCase {
  std::string stored;    // the name bytes as stored
  bool utf8;             // marked UTF-8
  bool directory;        // a directory entry
  const wchar_t* name;   // the name after stripping, as the step reports it; null: not checked
  int result;            // the entry's result, or kAnyResult where Windows and Wine may differ
  const wchar_t* lands;  // what appears below the destination; null: nothing checked
};

std::vector<HostileCase> HostileCases() {
  const std::string deepClimb = [] {
    std::string s;
    for (int i = 0; i < 80; ++i) s += "../";
    return s + "kvx22.txt";
  }();
  return {
      {"..\\kvx1.txt", false, false, L"kvx1.txt", 0, L"kvx1.txt"},
      {"../kvx2.txt", false, false, L"kvx2.txt", 0, L"kvx2.txt"},
      {"..\\..\\..\\kvx3.txt", false, false, L"kvx3.txt", 0, L"kvx3.txt"},
      {"a/../../kvx4.txt", false, false, L"kvx4.txt", 0, L"kvx4.txt"},
      {"a\\..\\..\\kvx5.txt", false, false, L"kvx5.txt", 0, L"kvx5.txt"},
      {"C:\\kvx6.txt", false, false, L"kvx6.txt", 0, L"kvx6.txt"},
      {"C:kvx7.txt", false, false, L"kvx7.txt", 0, L"kvx7.txt"},
      {"\\\\server\\share\\kvx8.txt", false, false, L"server\\share\\kvx8.txt", 0,
       L"server\\share\\kvx8.txt"},
      {"\\\\?\\C:\\kvx9.txt", false, false, L"?\\C:\\kvx9.txt", 512, nullptr},
      {"/kvx10.txt", false, false, L"kvx10.txt", 0, L"kvx10.txt"},
      {"//kvx11.txt", false, false, L"kvx11.txt", 0, L"kvx11.txt"},
      {"kvx12.txt:stream", false, false, L"kvx12.txt:stream", 512, nullptr},
      {":kvx13", false, false, L":kvx13", 512, nullptr},
      {"kvxd14/..", false, false, L"kvxd14/..", 512, nullptr},
      {"..", false, false, L"..", 512, nullptr},
      {"...", false, false, L"...", 512, nullptr},
      {".. /kvx17.txt", false, false, L".. /kvx17.txt", 512, nullptr},
      {"kvxd18/.. /kvx18.txt", false, false, L"kvxd18/.. /kvx18.txt", 512, nullptr},
      {"kvxd19/.../kvx19.txt", false, false, L"kvxd19/.../kvx19.txt", 512, nullptr},
      {"CON", false, false, L"CON", 512, nullptr},
      {"NUL.txt", false, false, L"NUL.txt", 512, nullptr},
      {"kvxd21/COM1", false, false, L"kvxd21/COM1", 512, nullptr},
      {"aux", false, false, L"aux", 512, nullptr},
      {"LPT1.kvx", false, false, L"LPT1.kvx", 512, nullptr},
      {"CONOUT$", false, false, L"CONOUT$", 512, nullptr},
      {deepClimb, false, false, L"kvx22.txt", 0, L"kvx22.txt"},
      // Cut at 259 bytes just after a climb: nothing is left of the name.
      {std::string(255, 'a') + "/../kvx23.txt", false, false, L"", 512, nullptr},
      {"..\\\xe6\x9b\xb4\xe6\x96\xb0\\kvx24.txt", true, false, L"\u66f4\u65b0\\kvx24.txt", 0,
       L"\u66f4\u65b0\\kvx24.txt"},
      {"\xe6\x9b\xb4\xe6\x96\xb0/../../kvx25.txt", true, false, L"kvx25.txt", 0, L"kvx25.txt"},
      // Full-width dots are no dots to Windows.
      {"\xef\xbc\x8e\xef\xbc\x8e/kvx26.txt", true, false, L"\uff0e\uff0e/kvx26.txt", 0,
       L"\uff0e\uff0e\\kvx26.txt"},
      // Over-long UTF-8 dots decode to replacement characters.
      {"\xc0\xae\xc0\xae/kvx27.txt", true, false, nullptr, 0, nullptr},
      // A GBK character whose second byte is a backslash: decoded first, so no climb is seen.
      {"\x95\\..\\kvx28.txt", false, false, nullptr, kAnyResult, nullptr},
      {"kvxd29\\..\\kvx29.txt", false, false, L"kvx29.txt", 0, L"kvx29.txt"},
      {"..\\/kvx30.txt", false, false, L"kvx30.txt", 0, L"kvx30.txt"},
      {"C:/../D:\\..\\kvx31.txt", false, false, L"kvx31.txt", 0, L"kvx31.txt"},
      {"\\\\.\\kvx32.txt", false, false, L".\\kvx32.txt", 0, L"kvx32.txt"},
      {"\\??\\C:\\kvx33", false, false, L"??\\C:\\kvx33", 512, nullptr},
      {"kvx34 ", false, false, L"kvx34 ", kAnyResult, nullptr},
      {"kvx35.", false, false, L"kvx35.", kAnyResult, nullptr},
      {"kvx36\x01.txt", false, false, L"kvx36\x01.txt", kAnyResult, nullptr},
      {"kvxd37/" + std::string(250, 'x'), false, false, nullptr, 512, nullptr},
      {"../../kvx38/../../kvx38b.txt", false, false, L"kvx38b.txt", 0, L"kvx38b.txt"},
      {"../kvxdir39/", false, true, L"kvxdir39/", 0, L"kvxdir39\\"},
      {"../../", false, true, L"", 0, nullptr},
      {"C:\\kvxdir41\\", false, true, L"kvxdir41\\", 0, L"kvxdir41\\"},
      {"kvxdir42/../../", false, true, L"", 0, nullptr},
      {"kvxdir43/..", false, true, L"kvxdir43/..", 512, nullptr},
      {"..", false, true, L"..", 512, nullptr},
      {"\\\\server\\kvxshare44\\", false, true, L"server\\kvxshare44\\", 0,
       L"server\\kvxshare44\\"},
      {"\xe6\x9b\xb4\xe6\x96\xb0/../..", true, true, L"..", 512, nullptr},
      {"NUL/", false, true, L"NUL/", 512, nullptr},
      {"kvxdir47/aux/kvx47.txt", false, false, L"kvxdir47/aux/kvx47.txt", 512, nullptr},
  };
}

bool HasMarker(const std::wstring& name) {
  std::wstring lower = name;
  CharLowerBuffW(&lower[0], static_cast<DWORD>(lower.size()));
  return lower.find(L"kvx") != std::wstring::npos;
}

// The names directly inside `directory` that carry the test's marker.
std::vector<std::wstring> MarkedNamesIn(const std::wstring& directory) {
  std::vector<std::wstring> marked;
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW((directory + L"*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return marked;
  do {
    if (HasMarker(found.cFileName)) marked.push_back(directory + found.cFileName);
  } while (FindNextFileW(search, &found));
  FindClose(search);
  return marked;
}

// Every folder an escaping name could reach: the destination's ancestors up to their drive's
// root, the roots of C: and Z: (the whole Linux file system), the current folder and the
// folder of the test program.
std::vector<std::wstring> PlacesOutside(const std::wstring& dest) {
  std::vector<std::wstring> places = {L"C:\\", L"Z:\\", L"Z:\\tmp\\"};
  std::wstring up = dest.substr(0, dest.size() - 1);
  for (size_t cut; (cut = up.find_last_of(L'\\')) != std::wstring::npos;) {
    up.resize(cut);
    places.push_back(up + L"\\");
  }
  wchar_t buffer[MAX_PATH];
  GetCurrentDirectoryW(MAX_PATH, buffer);
  places.push_back(std::wstring(buffer) + L"\\");
  GetModuleFileNameW(nullptr, buffer, MAX_PATH);
  std::wstring exe = buffer;
  places.push_back(exe.substr(0, exe.find_last_of(L'\\') + 1));
  return places;
}

TEST(UnzipAll, HostileNamesStayInsideTheDestination) {
  const std::vector<HostileCase> cases = HostileCases();
  ZipBuilder zip;
  for (const auto& c : cases) {
    ZipEntryOptions o;
    o.utf8Name = c.utf8;
    o.method = kStored;
    if (c.directory) {
      zip.AddDirectory(c.stored, o);
    } else {
      zip.Add(c.stored, "hostile", o);
    }
  }
  for (Form form : kForms) {
    SCOPED_TRACE(FormName(form));
    ScratchDirectory scratch;
    const std::wstring dest = scratch.path() + L"outer\\inner\\dest\\";
    RecordingSink sink;
    EXPECT_EQ(Unzip(form, zip.Bytes(), scratch, dest, &sink), 0u);

    ASSERT_EQ(sink.steps.size(), cases.size());
    const std::vector<std::wstring> tree = ListTree(dest);
    for (size_t i = 0; i < cases.size(); ++i) {
      const HostileCase& c = cases[i];
      const ProgressStep& step = sink.steps[i];
      SCOPED_TRACE(::testing::Message() << "entry " << i);
      EXPECT_EQ(step.index, static_cast<int>(i));
      if (c.name != nullptr) {
        EXPECT_EQ(step.entryPath, dest + c.name);
      }
      if (c.result != kAnyResult) {
        EXPECT_EQ(step.result, static_cast<uint32_t>(c.result));
      }
      if (c.lands != nullptr) {
        EXPECT_NE(std::find(tree.begin(), tree.end(), c.lands), tree.end());
      }
    }

    for (const auto& item : ListTree(scratch.path())) {
      const bool inside = item.rfind(L"outer\\inner\\dest\\", 0) == 0 || item == L"outer\\" ||
                          item == L"outer\\inner\\" || item == L"package.zip";
      EXPECT_TRUE(inside) << "created outside the destination: " << item;
    }
    for (const auto& place : PlacesOutside(dest)) {
      EXPECT_THAT(MarkedNamesIn(place), ::testing::IsEmpty());
    }
  }
}

}  // namespace
