// Where the skin's files are read from: names inside a ZIP held in memory (ANSI, "\" as "/",
// ASCII case ignored, 256 bytes and more never match), the size limits, a ZIP file, a folder,
// and an archive that cannot be opened.
#include "ui/uilib/SkinSource.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "tests/support/TestFiles.h"
#include "tests/support/ZipBuilder.h"

namespace {

using zipfixture::ZipBuilder;

// Two double-byte characters of the ANSI code page: one whose second byte is "\" (0x5C), and
// one whose second byte is an upper-case ASCII letter, with its twin whose second byte is the
// same letter in lower case.
struct DoubleByteNames {
  std::wstring backslashTrail;
  std::wstring upperTrail;
  std::wstring lowerTrail;
};

std::optional<DoubleByteNames> FindDoubleByteNames() {
  if (!IsDBCSLeadByteEx(CP_ACP, 0x81)) return std::nullopt;
  DoubleByteNames names;
  for (unsigned lead = 0x81; lead <= 0xFE; ++lead) {
    for (unsigned trail : {0x5Cu, 0x41u}) {
      const char bytes[2] = {static_cast<char>(lead), static_cast<char>(trail)};
      const char twin[2] = {static_cast<char>(lead), static_cast<char>(trail + 0x20)};
      wchar_t c = 0, t = 0;
      if (MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, bytes, 2, &c, 1) != 1) continue;
      if (trail == 0x5C && names.backslashTrail.empty()) names.backslashTrail.assign(1, c);
      if (trail == 0x41 && names.upperTrail.empty() &&
          MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, twin, 2, &t, 1) == 1) {
        names.upperTrail.assign(1, c);
        names.lowerTrail.assign(1, t);
      }
    }
  }
  if (names.backslashTrail.empty() || names.upperTrail.empty()) return std::nullopt;
  return names;
}

zipfixture::ZipEntryOptions Stored(zipfixture::Damage damage) {
  zipfixture::ZipEntryOptions options;
  options.method = zipfixture::kStored;
  options.damage = damage;
  return options;
}

class SkinSource : public ::testing::Test {
 protected:
  void TearDown() override {
    UiLib::CloseResourceZip();
    UiLib::SetResourceFolder(L"");
  }

  // The result of reading `name`: the bytes, or nullopt when refused.
  static std::optional<std::string> Read(const std::wstring& name) {
    std::string bytes;
    if (!UiLib::ReadResourceFile(name, bytes)) return std::nullopt;
    return bytes;
  }
};

TEST_F(SkinSource, NamesInAnArchiveInMemory) {
  const std::string name255 = "RES/" + std::string(251, 'a');
  const std::string name256 = "RES/" + std::string(252, 'b');
  ZipBuilder zip;
  zip.Add("MainSkin.xml", "xml")
      .AddDirectory("RES/")
      .Add("RES/bk.png", "bk")
      .Add("RES/Btn_Close_Nor.png", "close")
      .Add(name255, "long255")
      .Add(name256, "long256")
      .Add("RES/\xB1\xB3\xBE\xB0.png", "chinese");  // 背景 in code page 936
  const std::string archive = zip.Bytes();
  ASSERT_TRUE(UiLib::SetResourceZip(L"test", archive.data(), archive.size()));
  EXPECT_EQ(UiLib::GetResourceZipName(), L"test");

  struct Case {
    std::wstring name;
    std::optional<std::string> expected;
  };
  const Case kCases[] = {
      {L"res\\bk.png", "bk"},
      {L"RES/bk.png", "bk"},
      {L"Res\\BK.PNG", "bk"},
      {L"res/btn_close_nor.png", "close"},
      {L"RES/btn_close_nor.png", "close"},
      {L"mainskin.XML", "xml"},
      {L"bk.png", std::nullopt},       // looked up from the archive root
      {L"/RES/bk.png", std::nullopt},  // no leading separator in entry names
      {L"RES\\bk.png ", std::nullopt},
      {L"RES\\" + std::wstring(251, L'A'), "long255"},               // 255 bytes still match
      {std::wstring(name256.begin(), name256.end()), std::nullopt},  // 256 bytes never do
      {L"RES/", std::nullopt},  // the directory entry is empty: refused
      {L"res\\\u80CC\u666F.PNG", "chinese"},
      {L"", std::nullopt},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::Message() << "name of " << c.name.size() << " characters");
    EXPECT_EQ(Read(c.name), c.expected);
  }
}

TEST_F(SkinSource, DoubleByteCharactersKeepTheirSecondByte) {
  std::optional<DoubleByteNames> names = FindDoubleByteNames();
  if (!names) GTEST_SKIP() << "the ANSI code page has no double-byte characters";
  auto ansi = [](const std::wstring& text) {
    char buffer[64] = {};
    int n = WideCharToMultiByte(CP_ACP, 0, text.c_str(), -1, buffer, 64, nullptr, nullptr);
    return std::string(buffer, n > 0 ? n - 1 : 0);
  };
  ZipBuilder zip;
  zip.Add("RES/" + ansi(names->backslashTrail) + ".png", "backslash trail")
      .Add("RES/" + ansi(names->upperTrail) + ".png", "upper trail");
  const std::string archive = zip.Bytes();
  ASSERT_TRUE(UiLib::SetResourceZip(L"dbcs", archive.data(), archive.size()));

  // The name's own "\" turns into "/", the one inside the character does not.
  EXPECT_EQ(UiLib::ToArchiveName(L"res\\" + names->backslashTrail),
            "res/" + ansi(names->backslashTrail));
  EXPECT_EQ(Read(L"res\\" + names->backslashTrail + L".png"), "backslash trail");
  EXPECT_EQ(Read(L"RES\\" + names->upperTrail + L".PNG"), "upper trail");
  // A character whose second byte differs only in ASCII case is another character.
  EXPECT_EQ(Read(L"RES\\" + names->lowerTrail + L".png"), std::nullopt);
}

TEST_F(SkinSource, FilesAreReadWholeWithinTheSizeLimit) {
  ZipBuilder zip;
  zip.Add("empty.txt", "")
      .Add("max.bin", zipfixture::TextData(UiLib::kMaxSkinFileBytes))
      .Add("over.bin", zipfixture::TextData(UiLib::kMaxSkinFileBytes + 1))
      .Add("stored.txt", "stored bytes", Stored(zipfixture::Damage::None))
      .Add("damaged.txt", "bytes whose CRC no longer matches",
           Stored(zipfixture::Damage::FlippedByte));
  const std::string archive = zip.Bytes();
  ASSERT_TRUE(UiLib::SetResourceZip(L"limits", archive.data(), archive.size()));
  EXPECT_EQ(Read(L"empty.txt"), std::nullopt);
  std::optional<std::string> max = Read(L"max.bin");
  ASSERT_TRUE(max.has_value());
  EXPECT_EQ(*max, zipfixture::TextData(UiLib::kMaxSkinFileBytes));
  EXPECT_EQ(Read(L"over.bin"), std::nullopt);
  EXPECT_EQ(Read(L"stored.txt"), "stored bytes");
  EXPECT_EQ(Read(L"damaged.txt"), std::nullopt);
}

TEST_F(SkinSource, FolderZipFileAndBrokenArchive) {
  testfiles::TempFolder folder(L"skin-source");
  ASSERT_TRUE(testfiles::WriteWholeFile(folder.slashed() + L"MainSkin.xml", "from the folder"));
  ASSERT_TRUE(testfiles::WriteWholeFile(folder.slashed() + L"empty.xml", ""));
  ZipBuilder zip;
  zip.Add("MainSkin.xml", "from the zip file");
  ASSERT_TRUE(testfiles::WriteWholeFile(folder.slashed() + L"skin.zip", zip.Bytes()));

  UiLib::SetResourceFolder(folder.slashed());
  EXPECT_EQ(UiLib::GetResourceZipName(), L"");
  EXPECT_EQ(Read(L"MainSkin.xml"), "from the folder");
  EXPECT_EQ(Read(L"empty.xml"), std::nullopt);
  EXPECT_EQ(Read(L"missing.xml"), std::nullopt);

  // A ZIP file by its name inside the folder.
  ASSERT_TRUE(UiLib::SetResourceZipFile(L"skin.zip"));
  EXPECT_EQ(UiLib::GetResourceZipName(), L"skin.zip");
  EXPECT_EQ(Read(L"mainskin.xml"), "from the zip file");

  // An archive that cannot be opened keeps its name, and reading never falls back to the folder.
  const std::string garbage = "this is not a zip archive";
  EXPECT_FALSE(UiLib::SetResourceZip(L"RESID:7", garbage.data(), garbage.size()));
  EXPECT_EQ(UiLib::GetResourceZipName(), L"RESID:7");
  EXPECT_EQ(Read(L"MainSkin.xml"), std::nullopt);

  UiLib::CloseResourceZip();
  EXPECT_EQ(UiLib::GetResourceZipName(), L"");
  EXPECT_EQ(Read(L"MainSkin.xml"), "from the folder");
}

}  // namespace
