// The shipped exe carries the manifest, the string table and the version block the installer
// and the start-up read.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

namespace {

// The updater must lie beside the test program: "C:\out\t.exe" gives "C:\out\KivaroUpdater.exe".
std::wstring UpdaterPath() {
  wchar_t self[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring path(self);
  return path.substr(0, path.find_last_of(L'\\') + 1) + L"KivaroUpdater.exe";
}

class UpdaterExe : public ::testing::Test {
 protected:
  void SetUp() override {
    // Mapped as data, the updater runs no code, so the test needs none of the administrator rights
    // its manifest asks for.
    module_ = LoadLibraryExW(UpdaterPath().c_str(), nullptr,
                             LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(module_, nullptr) << GetLastError();
  }
  void TearDown() override { FreeLibrary(module_); }

  // LoadStringW returns 0 for an id the table lacks, so a missing string reads as empty; the
  // absent ids below rely on that. Text beyond 255 characters would be cut.
  std::wstring String(UINT id) {
    wchar_t buffer[256] = {};
    int n = LoadStringW(module_, id, buffer, 256);
    return std::wstring(buffer, n);
  }

  HMODULE module_ = nullptr;
};

TEST_F(UpdaterExe, StringTableHoldsTheProductKeyAndClientName) {
  EXPECT_EQ(String(101), L"CdyxrmKuyfkyt#!$jfbxjm");
  EXPECT_EQ(String(103), L"Kivaro.exe");
  for (UINT absent : {102u, 104u, 105u, 106u}) {
    EXPECT_EQ(String(absent), L"") << absent;
  }
}

TEST_F(UpdaterExe, ManifestRequiresAdministratorAndCommonControls6) {
  // Type 24 is RT_MANIFEST, and id 1 is the manifest Windows applies when it starts an executable.
  HRSRC info = FindResourceW(module_, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
  ASSERT_NE(info, nullptr);
  const char* data = static_cast<const char*>(LockResource(LoadResource(module_, info)));
  // Resource data carries no terminating zero, so its length must come from SizeofResource.
  std::string manifest(data, SizeofResource(module_, info));
  // These searches compare raw text, so even a changed attribute order or other quotes in the
  // manifest fail the test.
  EXPECT_NE(manifest.find("level=\"requireAdministrator\" uiAccess=\"false\""), std::string::npos);
  EXPECT_NE(manifest.find("name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\""),
            std::string::npos);
  EXPECT_NE(manifest.find("processorArchitecture=\"x86\" publicKeyToken"), std::string::npos);
  for (const char* os :
       {"e2011457-1546-43c5-a5fe-008deee3d3f0", "35138b9a-5d96-4fbd-8e2d-a2440225f93a",
        "4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38", "1f676c76-80e1-4239-95bb-83d0f6d0da78",
        "8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a"}) {
    EXPECT_NE(manifest.find(os), std::string::npos) << os;
  }
}

TEST_F(UpdaterExe, VersionBlockNamesTheProduct) {
  std::string path;
  for (wchar_t c : UpdaterPath()) path.push_back(static_cast<char>(c));
  DWORD size = GetFileVersionInfoSizeA(path.c_str(), nullptr);
  ASSERT_GT(size, 0u);
  std::string block(size, '\0');
  ASSERT_TRUE(GetFileVersionInfoA(path.c_str(), 0, size, block.data()));
  struct {
    const char* name;
    const char* value;
  } kValues[] = {
      {"FileVersion", "1.0.0.0"}, {"CompanyName", "Kivaro Games"}, {"ProductName", "Kivaro"}};
  for (const auto& v : kValues) {
    char* text = nullptr;
    UINT length = 0;
    // The key joins language and code page in hex: 0804 is 2052 and 04b0 is 1200. Strings stored
    // under another pair are not found.
    std::string query = std::string("\\StringFileInfo\\080404b0\\") + v.name;
    // The text returned points into block, which must outlive it; the assertion stops the test
    // before a null pointer is compared.
    ASSERT_TRUE(
        VerQueryValueA(block.data(), query.c_str(), reinterpret_cast<void**>(&text), &length))
        << v.name;
    EXPECT_STREQ(text, v.value);
  }
}

}  // namespace
