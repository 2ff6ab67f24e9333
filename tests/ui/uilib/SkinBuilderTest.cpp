// The skin builder: the real skin package (controls by name at the layout of the skin, the
// window values, fonts and pictures), the order in which elements are built, the attribute
// rules, and the descriptions that give no root.
#include "ui/uilib/SkinBuilder.h"

#include <windows.h>

#include <gtest/gtest.h>
#include <unzip.h>

#include <memory>
#include <string>
#include <vector>

#include "base/ZipMemoryIo.h"
#include "tests/support/TestFiles.h"
#include "tests/ui/uilib/HostWindow.h"
#include "tests/ui/uilib/RealSkinTest.h"
#include "tests/ui/uilib/EmbeddedSkinPackage.h"
#include "ui/uilib/Button.h"
#include "ui/uilib/Label.h"
#include "ui/uilib/Layout.h"
#include "ui/uilib/Progress.h"
#include "ui/uilib/SkinSource.h"
#include "ui/uilib/UiImage.h"

namespace {

using UiLib::CControlUI;

using testfiles::Utf8;

using RealSkin = uitest::RealSkinTest;

// The fixture has already laid the root out at 680 x 410, so these rectangles are final positions
// after layout, not raw attribute text. They agree with the pictures measured in
// EveryPictureDecodesAtItsSize: the progress bar spans 622 - 62 = 560 by 10, the size of
// progress_box.png, and LblDoing is 64 x 64 like downloading.png.
TEST_F(RealSkin, ControlsSitWhereTheSkinPutsThem) {
  struct Expected {
    const wchar_t* name;
    const wchar_t* className;
    RECT pos;
    bool visible;
  };
  // LblDoing and LblDone share one rectangle and only the first starts visible, so the two can be
  // swapped by visibility alone. Moving one in the skin means moving the other.
  const Expected kControls[] = {
      {L"SysCloseBtn", L"ButtonUI", {650, 0, 680, 35}, true},
      {L"LblDoing", L"LabelUI", {183, 137, 247, 201}, true},
      {L"LblDone", L"LabelUI", {183, 137, 247, 201}, false},
      {L"TxtTip", L"TextUI", {271, 161, 571, 181}, true},
      {L"m_pPgsInstall", L"ProgressUI", {62, 350, 622, 360}, true},
      {L"m_pBtnAccomplish", L"ButtonUI", {289, 336, 409, 374}, false},
  };
  EXPECT_STREQ(root_->GetClass(), L"VerticalLayoutUI");
  // GetBkImage gives back the skin's own spelling, backslash included, so this compares exact
  // text. GetImage is the call that treats different spellings as one picture.
  EXPECT_EQ(root_->GetBkImage(), L"res\\bk.png");
  for (const auto& e : kControls) {
    SCOPED_TRACE(Utf8(e.name));
    // FindControl finds hidden controls too; LblDone and m_pBtnAccomplish are looked up here while
    // invisible, and are expected to have their positions already.
    CControlUI* control = host_.manager.FindControl(e.name);
    ASSERT_NE(control, nullptr);
    EXPECT_EQ(control->GetParent(), root_);
    EXPECT_STREQ(control->GetClass(), e.className);
    EXPECT_TRUE(EqualRect(&control->GetPos(), &e.pos))
        << control->GetX() << "," << control->GetY() << " " << control->GetWidth() << "x"
        << control->GetHeight();
    EXPECT_EQ(control->IsVisible(), e.visible);
    // Floating takes a control out of the vertical stacking of the root, which is why each can sit
    // at its own rectangle and overlap another.
    EXPECT_TRUE(control->IsFloat());
  }
  for (const wchar_t* absent : {L"SysMaxBtn", L"SysRestoreBtn", L"SysMinBtn"}) {
    EXPECT_EQ(host_.manager.FindControl(absent), nullptr);
  }

  // A dynamic_cast of null is null, so the assertion below covers both a missing control and one
  // of another class.
  auto* tip = dynamic_cast<UiLib::CTextUI*>(host_.manager.FindControl(L"TxtTip"));
  ASSERT_NE(tip, nullptr);
  EXPECT_EQ(tip->GetText(), L"正在为您更新盒子,请稍后....");
  // Font numbers count from zero in the manager's list, so this is the second font, the one with
  // height -18 in WindowValuesAndFonts.
  EXPECT_EQ(tip->GetFont(), 1);
  EXPECT_EQ(tip->GetTextColor(), 0xff5082bdu);
  auto* bar = dynamic_cast<UiLib::CProgressUI*>(host_.manager.FindControl(L"m_pPgsInstall"));
  ASSERT_NE(bar, nullptr);
  EXPECT_TRUE(bar->IsHorizontal());
  EXPECT_EQ(bar->GetMinValue(), 0);
  EXPECT_EQ(bar->GetMaxValue(), 100);
  EXPECT_EQ(bar->GetValue(), 0);
  EXPECT_EQ(host_.manager.FindControl(L"LblDone")->GetBkImage(), L"res/downloaded.png");
}

// The host window is created at 10 x 10, so finding it at 680 x 410 shows that building and
// attaching the skin resized it. It is a popup without a frame, so the window rectangle has no
// border to allow for.
TEST_F(RealSkin, WindowValuesAndFonts) {
  RECT window;
  GetWindowRect(host_.GetHWND(), &window);
  EXPECT_EQ(window.right - window.left, 680);
  EXPECT_EQ(window.bottom - window.top, 410);
  UiLib::UiManager& m = host_.manager;
  const RECT caption = {-1, -1, -1, -1}, none = {0, 0, 0, 0};
  EXPECT_TRUE(EqualRect(&m.GetCaptionRect(), &caption));
  EXPECT_TRUE(EqualRect(&m.GetSizeBox(), &none));
  EXPECT_EQ(m.GetRoundCorner().cx, 0);
  EXPECT_EQ(m.GetRoundCorner().cy, 0);
  EXPECT_FALSE(m.IsTransparentBackground());
  EXPECT_TRUE(m.IsShowShadow());
  EXPECT_FALSE(m.IsGlass());

  // The count is asserted rather than expected because GetFont gives the default font for a bad
  // number, and the loop would then report misleading differences.
  ASSERT_EQ(m.GetFontCount(), 2);
  for (int i = 0; i < 2; ++i) {
    LOGFONTW lf = {};
    ASSERT_NE(GetObjectW(m.GetFont(i), sizeof(lf), &lf), 0);
    EXPECT_STREQ(lf.lfFaceName, L"微软雅黑");
    // A negative lfHeight asks GDI for a character height instead of a cell height, so these are
    // 15 and 18 pixel fonts.
    EXPECT_EQ(lf.lfHeight, i == 0 ? -15 : -18);
    EXPECT_EQ(lf.lfWeight, FW_NORMAL);
  }
  // A number with no font behind it gives the default font.
  EXPECT_EQ(m.GetFont(5), m.GetDefaultFont());
  EXPECT_EQ(m.GetFont(-1), m.GetDefaultFont());
}

TEST_F(RealSkin, EveryPictureDecodesAtItsSize) {
  struct Picture {
    const wchar_t* name;
    int width;
    int height;
    bool alpha;
  };
  // The 27 rows cover each picture of the package: its 29 entries less MainSkin.xml and the
  // directory RES/. A picture added to the skin needs a row here and a new count in the package
  // test. The rows mix slashes and letter case on purpose of the lookup, which must accept both.
  const Picture kPictures[] = {
      {L"res\\bk.png", 680, 410, false},
      {L"RES/btn_close_nor.png", 12, 12, true},
      {L"RES/btn_close_hov.png", 18, 18, true},
      {L"RES/btn_close_down.png", 18, 18, true},
      {L"res/downloaded.png", 64, 64, true},
      {L"res\\downloading.png", 64, 64, true},
      {L"res\\progress_box.png", 560, 10, true},
      {L"res\\progress_bar.png", 560, 10, true},
      {L"res/btn_succ.png", 120, 38, true},
      {L"res/arrow_down.png", 24, 24, true},
      {L"res/arrow_up.png", 24, 24, true},
      {L"res/bg_1.jpg", 800, 320, false},
      {L"res/bg_2.jpg", 800, 320, false},
      {L"res/bg_3.jpg", 800, 320, false},
      {L"res/bg_accom.jpg", 800, 320, false},
      {L"res/btn_bro_hov.png", 100, 42, true},
      {L"res/btn_bro_nor.png", 100, 42, true},
      {L"res/btn_install_hov.png", 180, 45, true},
      {L"res/btn_install_nor.png", 180, 45, true},
      {L"res/btn_quickinstall_hov.png", 180, 45, true},
      {L"res/btn_quickinstall_nor.png", 180, 45, true},
      {L"res/btn_installover_hov.png", 140, 45, true},
      {L"res/btn_installover_nor.png", 140, 45, true},
      {L"res/btn_try_hov.png", 140, 45, true},
      {L"res/btn_try_nor.png", 140, 45, true},
      {L"res/ck_nor.png", 18, 18, true},
      {L"res/ck_sel.png", 18, 18, true},
  };
  for (const auto& p : kPictures) {
    SCOPED_TRACE(Utf8(p.name));
    const UiLib::TImageInfo* image = host_.manager.GetImage(p.name);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->nX, p.width);
    EXPECT_EQ(image->nY, p.height);
    EXPECT_EQ(image->bAlpha, p.alpha);
    BITMAP bm = {};
    ASSERT_NE(GetObjectW(image->hBitmap, sizeof(bm), &bm), 0);
    // Pictures without alpha, the JPEG ones included, must also come out as 32-bit bitmaps, so
    // drawing code can count on one pixel size.
    EXPECT_EQ(bm.bmBitsPixel, 32);
  }
  // The same entry whatever the spelling: one cached record.
  EXPECT_EQ(host_.manager.GetImage(L"res\\bk.png"), host_.manager.GetImage(L"RES/BK.png"));
  // A description with further attributes leads to the same record as the bare name, so only the
  // file part decides which cached picture is used.
  EXPECT_EQ(host_.manager.GetImage(L"file='Res/Bk.PNG' dest='0,0,1,1'"),
            host_.manager.GetImage(L"res\\bk.png"));
  EXPECT_EQ(host_.manager.GetImage(L"res\\missing.png"), nullptr);
}

// The package is read here with minizip directly, so its format is checked apart from the
// toolkit's own reader. The language is asked for explicitly because EmbeddedSkinPackage uses
// FindResourceW, which names none. The value 2052 is sublanguage 2 shifted left by 10 bits, 2048,
// plus primary language 4.
TEST(SkinPackage, IsAZipOfDeflatedFilesWithAStoredDirectoryInLanguage2052) {
  HMODULE self = GetModuleHandleW(nullptr);
  EXPECT_NE(FindResourceExW(self, L"ZIPRES", MAKEINTRESOURCEW(102),
                            MAKELANGID(LANG_CHINESE, SUBLANG_CHINESE_SIMPLIFIED)),
            nullptr);
  const std::string package = uitest::EmbeddedSkinPackage();
  const ZipMemorySource source{package.data(), package.size()};
  zlib_filefunc64_def functions;
  FillMemoryFileFunc(&functions);
  // minizip passes its path argument untouched to the open callback, so the address of the memory
  // source travels in place of a file name. The bytes in package must stay put until unzClose.
  unzFile zip = unzOpen2_64(&source, &functions);
  ASSERT_NE(zip, nullptr);
  std::vector<std::string> names;
  // Any result other than UNZ_OK ends the loop, the normal end of the list as well as an error;
  // the count of 29 below tells the two apart.
  for (int r = unzGoToFirstFile(zip); r == UNZ_OK; r = unzGoToNextFile(zip)) {
    unz_file_info64 info;
    char name[256] = {};
    ASSERT_EQ(unzGetCurrentFileInfo64(zip, &info, name, sizeof(name), nullptr, 0, nullptr, 0),
              UNZ_OK);
    names.push_back(name);
    SCOPED_TRACE(name);
    // In the ZIP format method 0 means stored and method 8 means deflated. The directory entry has
    // no data, so it is the one entry expected to be stored.
    if (names.back() == "RES/") {
      EXPECT_EQ(info.compression_method, 0u);
      EXPECT_EQ(info.uncompressed_size, 0u);
    } else {
      EXPECT_EQ(info.compression_method, 8u);
      EXPECT_GT(info.uncompressed_size, 0u);
    }
  }
  unzClose(zip);
  EXPECT_EQ(names.size(), 29u);
  EXPECT_EQ(names.front(), "MainSkin.xml");
  EXPECT_EQ(names[1], "RES/");

  // The description as the skin gives it: UTF-8 with CR LF line ends and its declaration.
  ASSERT_TRUE(UiLib::SetResourceZip(L"package", package.data(), package.size()));
  std::string xml;
  ASSERT_TRUE(UiLib::ReadResourceFile(L"MainSkin.xml", xml));
  // The opened package is state shared by the whole process, so it is closed before the next test.
  // The text was read into xml and stays usable.
  UiLib::CloseResourceZip();
  // Searching backwards from position 0 can match only at the start, so a result of 0 means that
  // the text begins with this declaration and a CR LF, with no byte order mark before it.
  EXPECT_EQ(xml.rfind("<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n", 0), 0u);
  // Both searches return the first match, so the equality holds when the first LF directly follows
  // a CR. Later line ends are not looked at.
  EXPECT_EQ(xml.find("\n"), xml.find("\r\n") + 1);
  EXPECT_NE(xml.find(u8"text=\"正在为您更新盒子,请稍后....\""), std::string::npos);
}

// A control that writes down when it joins a parent and each attribute it gets, with what its
// parent looks like at that moment.
class ProbeUI : public UiLib::CContainerUI {
 public:
  // The trace is borrowed, not owned, and must outlive each call of SetAttribute.
  explicit ProbeUI(std::vector<std::string>* trace) : trace_(trace) {}
  const wchar_t* GetClass() const override { return L"ProbeUI"; }
  // The line is composed before the base class applies the value, so it shows the state just
  // before the change. The base call is still needed, or the control would never get its name.
  void SetAttribute(const wchar_t* name, const wchar_t* value) override {
    std::string line = Utf8(name) + "=" + Utf8(value);
    // Without a parent the cast gives null and the parent part is left out, which is how the trace
    // shows a control that has not joined anything.
    if (auto* parent = dynamic_cast<UiLib::CContainerUI*>(m_pParent)) {
      line += " parent '" + Utf8(parent->GetName()) + "' of " + std::to_string(parent->GetCount());
    }
    line += " children " + std::to_string(GetCount());
    trace_->push_back(line);
    CContainerUI::SetAttribute(name, value);
  }

 private:
  std::vector<std::string>* trace_;
};

class FolderSkin : public ::testing::Test {
 protected:
  void SetUp() override {
    // The resource folder is shared by the whole process, so TearDown sets it back to empty for
    // the tests that follow.
    UiLib::SetResourceFolder(folder_.slashed());
    ASSERT_TRUE(host_.CreateHidden());
    // Returning null for other names makes the builder drop that element, which AttributeRules
    // relies on for its Unknown element.
    host_.makeCustom = [this](const wchar_t* name) -> CControlUI* {
      return std::wstring(name) == L"Probe" ? new ProbeUI(&trace_) : nullptr;
    };
  }
  void TearDown() override { UiLib::SetResourceFolder(L""); }

  // Builds `xml` (written as a file), attaches the root and lays it out at 400 x 300.
  CControlUI* Build(const std::string& xml) {
    if (!testfiles::WriteWholeFile(folder_.slashed() + L"skin.xml", xml)) return nullptr;
    // The builder is a temporary that is gone after this statement, so the returned tree has to
    // work without it.
    CControlUI* root = UiLib::SkinBuilder().Create(L"skin.xml", &host_, &host_.manager);
    if (root != nullptr) {
      host_.manager.AttachDialog(root);
      root->SetPos(RECT{0, 0, 400, 300});
    }
    return root;
  }

  // Members are destroyed in reverse order, so the folder, declared first, outlives the window and
  // its manager.
  testfiles::TempFolder folder_{L"builder"};
  uitest::HostWindow host_;
  std::vector<std::string> trace_;
};

// The outer probe is made first but gets its attributes last. When inner is named, outer already
// counts 1 child and still has an empty name; when second is named, the count is 2. Outer itself
// reports no parent, because Window is not a control, and 2 children.
TEST_F(FolderSkin, ChildrenFirstThenJoinThenAttributesInOrder) {
  ASSERT_NE(Build("<Window><Probe name=\"outer\" tag=\"1\">"
                  "<Probe name=\"inner\" tag=\"2\"/><Probe name=\"second\"/>"
                  "</Probe></Window>"),
            nullptr);
  const std::vector<std::string> expected = {
      "name=inner parent '' of 1 children 0",
      "tag=2 parent '' of 1 children 0",
      "name=second parent '' of 2 children 0",
      "name=outer children 2",
      "tag=1 children 2",
  };
  EXPECT_EQ(trace_, expected);
  EXPECT_EQ(host_.customAsked, (std::vector<std::wstring>{L"Probe", L"Probe", L"Probe"}));
}

TEST_F(FolderSkin, AttributeRules) {
  // The text starts with a UTF-8 byte order mark, which the builder must accept. In C++ a hex
  // escape runs on through all following hex digits, so the character after the mark must not be
  // one; here it is an angle bracket.
  CControlUI* root = Build(
      "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n"
      "<Window size=\"400,300\"><Font name=\"A\" size=\"11\" bold=\"true\"/>"
      "<VerticalLayout>"
      "<Label name=\"widthFirst\" float=\"true\" width=\"50\" pos=\"10,20,30,60\"/>"
      "<Label name=\"widthAfter\" float=\"true\" pos=\"10,20,30,60\" width=\"50\" height=\"5\"/>"
      "<Label name=\"font0\" font=\"0\"/><Label name=\"font5\" font=\"5\"/>"
      "<Label name=\"hiddenTrue\" visible=\"True\"/><Label name=\"hiddenFalse\" visible=\"false\"/>"
      "<Label name=\"shown\" visible=\"true\"/>"
      "<Progress name=\"over\" min=\"0\" max=\"100\" value=\"150\"/>"
      "<Progress name=\"half\" min=\"0\" max=\"100\" value=\"50\"/>"
      "<Unknown name=\"skipped\"><Label name=\"insideUnknown\"/></Unknown>"
      "<Label name=\"insideLabel\"><Label name=\"childOfLabel\"/></Label>"
      "<Label name=\"last\" height=\"40\"/>"
      "</VerticalLayout><Label name=\"secondRoot\"/></Window>");
  ASSERT_NE(root, nullptr);
  UiLib::UiManager& m = host_.manager;
  auto find = [&m](const wchar_t* name) { return m.FindControl(name); };

  // pos sets the size too: a width before it is lost, one after it wins.
  ASSERT_NE(find(L"widthFirst"), nullptr);
  // The size comes from pos alone: 30 - 10 = 20 wide and 60 - 20 = 40 high, with the earlier width
  // of 50 overwritten.
  EXPECT_EQ(find(L"widthFirst")->GetWidth(), 20);
  EXPECT_EQ(find(L"widthFirst")->GetHeight(), 40);
  EXPECT_EQ(find(L"widthFirst")->GetX(), 10);
  EXPECT_EQ(find(L"widthFirst")->GetY(), 20);
  EXPECT_EQ(find(L"widthAfter")->GetWidth(), 50);
  EXPECT_EQ(find(L"widthAfter")->GetHeight(), 5);

  // Turns a label's font number into the font that the manager would use. The cast is not checked,
  // so pass only names of labels that exist.
  auto font = [&](const wchar_t* name) {
    return m.GetFont(dynamic_cast<UiLib::CLabelUI*>(find(name))->GetFont());
  };
  LOGFONTW lf = {};
  GetObjectW(font(L"font0"), sizeof(lf), &lf);
  EXPECT_STREQ(lf.lfFaceName, L"A");
  EXPECT_EQ(lf.lfHeight, -11);
  EXPECT_EQ(lf.lfWeight, FW_BOLD);
  // Only one font is declared, so number 5 has nothing behind it.
  EXPECT_EQ(font(L"font5"), m.GetDefaultFont());

  // The comparison is case-sensitive: "True" is not "true" and hides the control just as "false"
  // does.
  EXPECT_FALSE(find(L"hiddenTrue")->IsVisible());
  EXPECT_FALSE(find(L"hiddenFalse")->IsVisible());
  EXPECT_TRUE(find(L"shown")->IsVisible());

  // A value above the maximum is not clamped to 100; the bar stays at 0.
  EXPECT_EQ(dynamic_cast<UiLib::CProgressUI*>(find(L"over"))->GetValue(), 0);
  EXPECT_EQ(dynamic_cast<UiLib::CProgressUI*>(find(L"half"))->GetValue(), 50);

  // An element nobody makes goes with its subtree; only containers get children; the first
  // control element is the root.
  EXPECT_EQ(find(L"skipped"), nullptr);
  EXPECT_EQ(find(L"insideUnknown"), nullptr);
  EXPECT_NE(find(L"insideLabel"), nullptr);
  EXPECT_EQ(find(L"childOfLabel"), nullptr);
  EXPECT_NE(find(L"last"), nullptr);
  EXPECT_EQ(find(L"secondRoot"), nullptr);
  // The callback is asked only for class names the builder does not know itself, so Label,
  // Progress and VerticalLayout do not show up here.
  EXPECT_EQ(host_.customAsked, (std::vector<std::wstring>{L"Unknown"}));

  // The stacked children that show share what the fixed one leaves: six of them, one of 40.
  EXPECT_EQ(find(L"last")->GetHeight(), 40);
  // The six are font0, font5, shown, over, half and insideLabel; floating and hidden labels take
  // no share. Integer division gives 260 / 6 = 43.
  EXPECT_EQ(find(L"font0")->GetHeight(), (300 - 40) / 6);
  EXPECT_EQ(find(L"last")->GetPos().bottom, find(L"last")->GetPos().top + 40);
}

TEST_F(FolderSkin, DescriptionsThatGiveNoRoot) {
  struct Case {
    const char* name;
    std::string xml;
  };
  // The last case is well-formed, since a comment may follow the root element, and its padding
  // alone takes it past kMaxSkinFileBytes. It therefore tests the size limit and not the parser.
  const Case kCases[] = {
      {"empty file", ""},
      {"not XML", "<Window><VerticalLayout></Window>"},
      {"root is not Window", "<Dialog><VerticalLayout/></Dialog>"},
      {"no control", "<Window size=\"10,10\"><Font name=\"A\" size=\"9\"/></Window>"},
      {"only unknown elements", "<Window><Nothing/></Window>"},
      {"too large", "<Window><VerticalLayout/></Window><!--" +
                        std::string(UiLib::kMaxSkinFileBytes, ' ') + "-->"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // With no root, Build skips attaching and layout, so the same host window can serve one case
    // after another.
    EXPECT_EQ(Build(c.xml), nullptr);
  }
  EXPECT_EQ(UiLib::SkinBuilder().Create(L"missing.xml", &host_, &host_.manager), nullptr);
  EXPECT_EQ(UiLib::SkinBuilder().Create(L"skin.xml", &host_, nullptr), nullptr);
}

}  // namespace
