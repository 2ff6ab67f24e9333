// The updater's own folders' security: the owner rule on crafted security descriptors (under
// Wine every file's owner is the prefix's user, so no other owner can be met on disk), and the
// DACLs the updater builds for its folders, read from the descriptors themselves.
#include "base/FolderSecurity.h"

#include <gtest/gtest.h>
#include <windows.h>
#include <sddl.h>

#include <string>

#include "tests/support/SecurityReadback.h"

namespace {

struct OwnerCase {
  const char* name;
  const wchar_t* owner;  // SDDL owner of the crafted descriptor; "me" for the process's user
  bool trusted;
};

const OwnerCase kOwnerCases[] = {
    {"Administrators", L"BA", true},
    {"SYSTEM", L"SY", true},
    {"the updater's own user", L"me", true},
    {"Administrators by its full SID", L"S-1-5-32-544", true},
    {"another user of the machine", L"S-1-5-21-1004336348-1177238915-682003330-1001", false},
    {"Users", L"BU", false},
    {"Authenticated Users", L"AU", false},
    {"Everyone", L"WD", false},
    {"CREATOR OWNER, never a real owner", L"CO", false},
    {"TrustedInstaller, no owner of anything the updater makes",
     L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464", false},
    {"the local service account", L"LS", false},
};

TEST(OwnerRule, OnlyAdministratorsSystemOrTheUpdatersOwnUserMayOwnItsFolders) {
  const std::wstring me = security::ProcessUserSid();
  ASSERT_FALSE(me.empty());
  PSID user = nullptr;
  ASSERT_TRUE(ConvertStringSidToSidW(me.c_str(), &user));
  for (const OwnerCase& c : kOwnerCases) {
    SCOPED_TRACE(c.name);
    const std::wstring owner = std::wstring(c.owner) == L"me" ? me : c.owner;
    PSECURITY_DESCRIPTOR sd = nullptr;
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(
        (L"O:" + owner + L"D:(A;;FA;;;WD)").c_str(), SDDL_REVISION_1, &sd, nullptr));
    PSID found = nullptr;
    BOOL defaulted = FALSE;
    ASSERT_TRUE(GetSecurityDescriptorOwner(sd, &found, &defaulted));
    EXPECT_EQ(IsTrustedOwner(found, user), c.trusted);
    LocalFree(sd);
  }
  EXPECT_FALSE(IsTrustedOwner(nullptr, user)) << "a descriptor without an owner";
  LocalFree(user);
}

// Protected, inherited by everything made inside, and never without a grant the process holds:
// the token here is in Administrators (so no entry for its own user is needed), as the elevated
// updater's always is.
TEST(OwnFolderSecurity, ProtectedAndInheritedByAllMadeInside) {
  BYTE admins[SECURITY_MAX_SID_SIZE];
  DWORD size = sizeof admins;
  BOOL member = FALSE;
  ASSERT_TRUE(CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, admins, &size));
  ASSERT_TRUE(CheckTokenMembership(nullptr, admins, &member));
  if (!member) GTEST_SKIP() << "the test's token is not in Administrators";
  const struct {
    FolderRole role;
    const wchar_t* dacl;
  } kCases[] = {
      {FolderRole::kReserved, L"D:P(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)"},
      {FolderRole::kLog, L"D:P(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)(A;OICI;FRFX;;;BU)"},
  };
  for (const auto& c : kCases) {
    CSecurityDescriptor sd;
    ASSERT_EQ(OwnFolderSecurity(c.role, sd), 0u);
    LPWSTR text = nullptr;
    ASSERT_TRUE(ConvertSecurityDescriptorToStringSecurityDescriptorW(
        sd.get(), SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text, nullptr));
    EXPECT_EQ(security::Normalized(text), security::Normalized(c.dacl));
    LocalFree(text);
    ASSERT_NE(sd.attributes(), nullptr);
    EXPECT_EQ(sd.attributes()->lpSecurityDescriptor, sd.get());
    EXPECT_FALSE(sd.attributes()->bInheritHandle);
  }
}

}  // namespace
