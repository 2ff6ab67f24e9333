// The device-name rule, and the two rules built on it agreeing with it: an install directory
// with such a component and a package entry with one are both refused.
#include "base/WindowsName.h"

#include <gtest/gtest.h>

#include <string>

#include "base/InstallPath.h"
#include "install/zip/ZipEntryName.h"

namespace {

// The component must hold no separator, since the test pastes it into longer paths as a single
// name.
struct NameCase {
  const char* name;
  const wchar_t* component;
  bool device;
};
// What counts is the name before the extension, without its trailing spaces and in either case:
// "PRN  .log" is PRN, while "x.con" is only x. A port takes exactly one digit, plain or
// superscript one to three, so COM10 is an ordinary name.
const NameCase kNameCases[] = {
    {"console", L"CON", true},
    {"null device with extension", L"nul.txt", true},
    {"lower case", L"con", true},
    {"auxiliary", L"aux", true},
    {"spaces before the extension", L"PRN  .log", true},
    {"numbered port", L"com1", true},
    {"port zero", L"COM0", true},
    {"printer port with extension", L"LPT9.dat", true},
    {"superscript port", L"COM\u00B9", true},
    {"superscript printer port with extension", L"LPT\u00B2.txt", true},
    {"superscript three", L"lpt\u00B3", true},
    {"console input", L"conin$", true},
    {"console output", L"CONOUT$.x", true},
    {"longer than a device", L"console.txt", false},
    {"port without a number", L"COM", false},
    {"port with two digits", L"COM10", false},
    {"port with another superscript", L"COM\u2074", false},
    {"device inside a name", L"my-nul", false},
    {"extension only", L"x.con", false},
};

TEST(WindowsName, DevicesAndTheRulesThatRefuseThem) {
  for (const NameCase& c : kNameCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(IsDeviceName(c.component), c.device);
    // The surrounding paths are acceptable in themselves, so the component alone decides; ordinary
    // names such as COM10 must be let through, not just devices refused.
    EXPECT_EQ(IsFullyQualifiedLocalPath(L"C:\\Games\\" + std::wstring(c.component)), !c.device);
    // A device name is refused as a folder along the way too, not only as the last component.
    EXPECT_EQ(IsFullyQualifiedLocalPath(L"C:\\" + std::wstring(c.component) + L"\\Kivaro"),
              !c.device);
    EXPECT_EQ(IsSafeEntryName(L"bin\\" + std::wstring(c.component)), !c.device);
    // The same for a package entry, here with the other separator.
    EXPECT_EQ(IsSafeEntryName(std::wstring(c.component) + L"/a.txt"), !c.device);
  }
}

}  // namespace
