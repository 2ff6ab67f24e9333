// The DACL a staged file takes from its place: the rules of inheritance as a table on crafted
// ACLs, and on real files, the DACL set on each staged object's handle (a file of two names
// left alone, the read-only attribute kept, a folder and what it holds all given theirs).
#include "install/apply/InheritedSecurity.h"

#include <gtest/gtest.h>
#include <windows.h>
#include <sddl.h>

#include <string>
#include <vector>

#include "tests/support/SecurityReadback.h"
#include "tests/support/TestFiles.h"

namespace {

constexpr wchar_t kOwner[] = L"S-1-5-21-1-2-3-1001";
constexpr wchar_t kGroup[] = L"S-1-5-21-1-2-3-513";

// The DACL in SDDL of the ACL `acl` inherits (auto-inherited, as a made object's is).
std::string InheritedText(const wchar_t* parentSddl, bool container) {
  PSECURITY_DESCRIPTOR parent = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(parentSddl, SDDL_REVISION_1, &parent,
                                                            nullptr)) {
    return "<not SDDL>";
  }
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  PACL dacl = nullptr;
  GetSecurityDescriptorDacl(parent, &present, &dacl, &defaulted);
  PSID owner = nullptr;
  PSID group = nullptr;
  ConvertStringSidToSidW(kOwner, &owner);
  ConvertStringSidToSidW(kGroup, &group);
  std::vector<uint8_t> acl;
  const DWORD error = InheritedAcl(present ? dacl : nullptr, container, owner, group, acl);
  LocalFree(owner);
  LocalFree(group);
  LocalFree(parent);
  if (error != 0) return "error " + std::to_string(error);
  if (acl.empty()) return "nothing";
  SECURITY_DESCRIPTOR sd;
  InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION);
  SetSecurityDescriptorDacl(&sd, TRUE, reinterpret_cast<PACL>(acl.data()), FALSE);
  SetSecurityDescriptorControl(&sd, SE_DACL_AUTO_INHERITED, SE_DACL_AUTO_INHERITED);
  LPWSTR text = nullptr;
  if (!ConvertSecurityDescriptorToStringSecurityDescriptorW(
          &sd, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text, nullptr)) {
    return "<unreadable>";
  }
  std::string result = testfiles::Utf8(text);
  LocalFree(text);
  return result;
}

std::string Expected(const std::wstring& sddl) {
  return sddl == L"nothing" ? "nothing" : security::Normalized(sddl);
}

struct InheritCase {
  const char* name;
  const wchar_t* parent;
  const wchar_t* file;    // what a file made there gets
  const wchar_t* folder;  // what a folder made there gets
};

const std::wstring kO = kOwner;
const std::wstring kG = kGroup;

const InheritCase kCases[] = {
    {"to files and folders", L"D:(A;OICI;FA;;;BA)", L"D:AI(A;ID;FA;;;BA)",
     L"D:AI(A;OICIID;FA;;;BA)"},
    {"to folders alone", L"D:(A;CI;FA;;;BU)", L"nothing", L"D:AI(A;CIID;FA;;;BU)"},
    {"to files alone: on a folder only passed on", L"D:(A;OI;FR;;;BU)", L"D:AI(A;ID;FR;;;BU)",
     L"D:AI(A;OIIOID;FR;;;BU)"},
    {"one level only", L"D:(A;OICINP;FA;;;SY)", L"D:AI(A;ID;FA;;;SY)", L"D:AI(A;ID;FA;;;SY)"},
    {"not inherited at all", L"D:(A;;FA;;;WD)", L"nothing", L"nothing"},
    {"inherit-only in the parent is in force below", L"D:(A;OICIIO;FR;;;AU)", L"D:AI(A;ID;FR;;;AU)",
     L"D:AI(A;OICIID;FR;;;AU)"},
    {"already inherited by the parent", L"D:AI(A;OICIID;FA;;;BA)", L"D:AI(A;ID;FA;;;BA)",
     L"D:AI(A;OICIID;FA;;;BA)"},
    {"a denial keeps its place before the grants", L"D:(D;OICI;FW;;;BU)(A;OICI;FA;;;AU)",
     L"D:AI(D;ID;FW;;;BU)(A;ID;FA;;;AU)", L"D:AI(D;OICIID;FW;;;BU)(A;OICIID;FA;;;AU)"},
    {"generic rights mapped, passed on as they are", L"D:(A;OICI;GA;;;BA)", L"D:AI(A;ID;FA;;;BA)",
     L"D:AI(A;ID;FA;;;BA)(A;OICIIOID;GA;;;BA)"},
    {"an empty DACL passes nothing", L"D:", L"nothing", L"nothing"},
    {"no DACL passes nothing", L"D:NO_ACCESS_CONTROL", L"nothing", L"nothing"},
};

TEST(InheritedAcl, AsWindowsPassesEntriesOn) {
  for (const InheritCase& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(InheritedText(c.parent, false), Expected(c.file));
    EXPECT_EQ(InheritedText(c.parent, true), Expected(c.folder));
  }
}

// CREATOR OWNER and CREATOR GROUP become the object's own owner and group where they are in
// force, and stay as they are where they are passed further on.
TEST(InheritedAcl, CreatorEntriesBecomeTheOwnerAndGroup) {
  EXPECT_EQ(InheritedText(L"D:(A;OICIIO;GA;;;CO)(A;OI;FR;;;CG)", false),
            Expected(L"D:AI(A;ID;FA;;;" + kO + L")(A;ID;FR;;;" + kG + L")"));
  EXPECT_EQ(InheritedText(L"D:(A;OICIIO;GA;;;CO)", true),
            Expected(L"D:AI(A;ID;FA;;;" + kO + L")(A;OICIIOID;GA;;;CO)"));
  EXPECT_EQ(InheritedText(L"D:(A;OICINP;FA;;;CO)", true), Expected(L"D:AI(A;ID;FA;;;" + kO + L")"));
}

void SetDacl(const std::wstring& path, const std::wstring& sddl) {
  PSECURITY_DESCRIPTOR sd = nullptr;
  ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                                   &sd, nullptr));
  EXPECT_TRUE(SetFileSecurityW(path.c_str(), DACL_SECURITY_INFORMATION, sd));
  LocalFree(sd);
}

// A staged tree beside a destination folder of a DACL of its own: the files a swap places.
class StagedTree : public testing::Test {
 protected:
  void SetUp() override {
    root_ = scratch_.path();
    ASSERT_TRUE(CreateDirectoryW((root_ + L"\\place").c_str(), nullptr));
    ASSERT_TRUE(testfiles::CreateDirectoryChain(root_ + L"\\staged\\sub"));
    for (const wchar_t* name : {L"single.txt", L"linked.txt", L"readonly.txt", L"sub\\inner.txt"}) {
      ASSERT_TRUE(testfiles::WriteWholeFile(root_ + L"\\staged\\" + name, "staged"));
    }
    ASSERT_TRUE(CreateHardLinkW((root_ + L"\\other-name.txt").c_str(),
                                (root_ + L"\\staged\\linked.txt").c_str(), nullptr));
    ASSERT_TRUE(
        SetFileAttributesW((root_ + L"\\staged\\readonly.txt").c_str(), FILE_ATTRIBUTE_READONLY));
    // The place lets the process's own user and SYSTEM alone in: a DACL unlike the staged
    // files' on any volume (under Wine, the host mode 0700).
    const std::wstring me = security::ProcessUserSid();
    ASSERT_FALSE(me.empty());
    SetDacl(root_ + L"\\place", L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;" + me + L")");
    CHeldFile held;
    ASSERT_EQ(HoldFolder(root_, held), 0u);
    tree_ = CHeldTree(std::move(held));
  }
  void TearDown() override {
    tree_ = CHeldTree();
    SetFileAttributesW((root_ + L"\\staged\\readonly.txt").c_str(), FILE_ATTRIBUTE_NORMAL);
  }
  // Gives the staged `relative` the DACL of the place.
  DWORD Inherit(const std::wstring& relative) {
    const CHeldFile* place = nullptr;
    std::vector<uint8_t> acl;
    bool present = false;
    if (const DWORD error = tree_.Folder(L"place", false, place)) return error;
    if (const DWORD error = ReadDacl(place->handle(), acl, present)) return error;
    tree_.Release(L"place");
    return InheritFrom(tree_, L"staged\\" + relative,
                       present ? reinterpret_cast<const ACL*>(acl.data()) : nullptr);
  }
  std::string DaclOf(const std::wstring& relative) const {
    return security::DaclOf(root_ + L"\\" + relative);
  }

  testfiles::TempFolder scratch_{L"inherit"};
  std::wstring root_;
  CHeldTree tree_;
};

TEST_F(StagedTree, AFileOfTwoNamesKeepsItsDaclAndTheOthersTakeThePlaces) {
  const std::string linked = DaclOf(L"staged\\linked.txt");
  const std::string single = DaclOf(L"staged\\single.txt");
  ASSERT_NE(DaclOf(L"place"), single) << "the place's DACL must differ for the case to show";
  for (const wchar_t* name : {L"single.txt", L"linked.txt", L"readonly.txt", L"sub"}) {
    EXPECT_EQ(Inherit(name), 0u) << testfiles::Utf8(name);
  }
  EXPECT_EQ(DaclOf(L"staged\\linked.txt"), linked);
  EXPECT_EQ(DaclOf(L"other-name.txt"), linked);
  EXPECT_NE(DaclOf(L"staged\\single.txt"), single);
  EXPECT_EQ(DaclOf(L"staged\\sub\\inner.txt"), DaclOf(L"staged\\single.txt"));
  EXPECT_EQ(GetFileAttributesW((root_ + L"\\staged\\readonly.txt").c_str()) &
                (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY),
            static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
  tree_ = CHeldTree();
  EXPECT_EQ(security::Shortfalls(root_ + L"\\staged\\sub"), "");
  EXPECT_TRUE(DeleteFileW((root_ + L"\\staged\\single.txt").c_str()));
}

// Where the volume keeps DACLs: each staged object ends with what one written in the place has.
TEST_F(StagedTree, EachObjectCarriesWhatOneWrittenInThePlaceHas) {
  if (!security::KeepsDacls(root_)) {
    GTEST_SKIP() << "this volume keeps no DACL to read back (Wine makes one up from the host "
                    "file's mode bits, and a file made there gets the process's mode, whatever "
                    "its folder)";
  }
  ASSERT_TRUE(testfiles::WriteWholeFile(root_ + L"\\place\\written.txt", "written"));
  ASSERT_TRUE(CreateDirectoryW((root_ + L"\\place\\made").c_str(), nullptr));
  ASSERT_TRUE(testfiles::WriteWholeFile(root_ + L"\\place\\made\\inner.txt", "written"));
  EXPECT_EQ(Inherit(L"single.txt"), 0u);
  EXPECT_EQ(Inherit(L"sub"), 0u);
  EXPECT_EQ(DaclOf(L"staged\\single.txt"), DaclOf(L"place\\written.txt"));
  EXPECT_EQ(DaclOf(L"staged\\sub"), DaclOf(L"place\\made"));
  EXPECT_EQ(DaclOf(L"staged\\sub\\inner.txt"), DaclOf(L"place\\made\\inner.txt"));
}

}  // namespace
