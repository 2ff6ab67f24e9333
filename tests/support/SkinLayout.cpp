/*
 * Takes the skin out of an exe in stages: the zip package from its resources, MainSkin.xml from
 * the zip, and the control positions from the XML. Load runs these stages and stops at the first
 * that fails, with the reason in problem_. What it gathers is a map from control name to client
 * rectangles, which the lookups read without touching the exe again. Unknown names give empty
 * rectangles instead of an error, so a misspelt name shows only in the check that uses it.
 */
#include "tests/support/SkinLayout.h"

#include <pugixml.hpp>
#include <unzip.h>

#include <cstdio>
#include <string>

#include "base/UniqueHandle.h"
#include "base/ZipMemoryIo.h"
#include "resources/resource.h"
#include "tests/support/RealUpdater.h"
#include "tests/support/TestFiles.h"

namespace realupdater {
namespace {

// Maps the exe as data, so none of its code runs and it need not be started to read its skin.
bool ReadSkinPackage(const std::wstring& exePath, std::string& package) {
  UniqueModule module(LoadLibraryExW(exePath.c_str(), nullptr,
                                     LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE));
  if (!module) return false;
  HRSRC info = FindResourceW(module.get(), MAKEINTRESOURCEW(IDR_SKIN_ZIP), L"ZIPRES");
  HGLOBAL loaded = info != nullptr ? LoadResource(module.get(), info) : nullptr;
  // The pointer leads into the mapped module, which is released on return; that is why the bytes
  // are copied into `package`.
  const void* data = loaded != nullptr ? LockResource(loaded) : nullptr;
  if (data == nullptr) return false;
  package.assign(static_cast<const char*>(data), SizeofResource(module.get(), info));
  return true;
}

bool ReadEntry(const std::string& package, const char* name, std::string& bytes) {
  zlib_filefunc64_def io;
  FillMemoryFileFunc(&io);
  // Minizip hands this pointer to the open function in `io` in place of a file name, so the zip is
  // read from memory. `package` and `source` must both outlive `zip`.
  ZipMemorySource source{package.data(), package.size()};
  unzFile zip = unzOpen2_64(&source, &io);
  if (zip == nullptr) return false;
  // 2: names compared without case, as the toolkit looks them up.
  bool read = unzLocateFile(zip, name, 2) == UNZ_OK && unzOpenCurrentFile(zip) == UNZ_OK;
  if (read) {
    char buffer[16384];
    int got = 0;
    while ((got = unzReadCurrentFile(zip, buffer, sizeof buffer)) > 0) bytes.append(buffer, got);
    // 0 means the end of the entry and a negative number an error. Closing after a full read also
    // checks the CRC, so a damaged entry fails here even though its bytes were all delivered.
    read = got == 0 && unzCloseCurrentFile(zip) == UNZ_OK;
  }
  unzClose(zip);
  return read;
}

// "a,b,c,d" as four numbers; false when there are not four.
bool FourNumbers(const char* text, long values[4]) {
  // sscanf returns how many numbers it stored: "1,2,3" gives 3 and fails. Text after the fourth
  // number is ignored, which lets ImageDest pass a string that goes on after the closing quote.
  return std::sscanf(text, "%ld,%ld,%ld,%ld", &values[0], &values[1], &values[2], &values[3]) == 4;
}

// The "dest='l,t,r,b'" of an image attribute, relative to the control.
bool ImageDest(const char* image, RECT& dest) {
  const std::string text = image;
  const size_t at = text.find("dest='");
  long v[4] = {};
  // 6 is the length of "dest='", so parsing starts at the first number. `dest` is written only on
  // success.
  if (at == std::string::npos || !FourNumbers(text.c_str() + at + 6, v)) return false;
  dest = {v[0], v[1], v[2], v[3]};
  return true;
}

}  // namespace

bool SkinLayout::Load(const std::wstring& exePath) {
  std::string package, xml;
  if (!ReadSkinPackage(exePath, package)) {
    problem_ = L"no skin package in " + exePath;
    return false;
  }
  if (!ReadEntry(package, "MainSkin.xml", xml)) {
    problem_ = L"no MainSkin.xml in the skin package of " + exePath;
    return false;
  }
  pugi::xml_document document;
  if (!document.load_buffer(xml.data(), xml.size())) {
    problem_ = L"MainSkin.xml does not parse";
    return false;
  }
  const pugi::xml_node window = document.child("Window");
  // Without a readable "size" the window size stays at zero, and Load goes on.
  std::sscanf(window.attribute("size").as_string(), "%ld,%ld", &windowSize_.cx, &windowSize_.cy);
  // Every control of this skin floats at its "pos" with its own width and height.
  for (const pugi::xpath_node& found : document.select_nodes("//*[@name and @pos]")) {
    const pugi::xml_node node = found.node();
    long pos[4] = {};
    // A control whose "pos" does not hold four numbers is left out of the map, so looking it up
    // gives an empty rectangle.
    if (!FourNumbers(node.attribute("pos").as_string(), pos)) continue;
    Control control;
    // Only the left and top of "pos" are used. A pos of "10,20,0,0" with width 100 and height 30
    // gives {10, 20, 110, 50}.
    control.rect = {pos[0], pos[1], pos[0] + node.attribute("width").as_int(),
                    pos[1] + node.attribute("height").as_int()};
    RECT dest;
    // "dest" counts from the control's corner, so the corner is added: for a control at 10,20 a
    // dest of '5,5,25,25' becomes {15, 25, 35, 45}. A missing attribute reads as an empty string,
    // and the image then takes the whole control.
    control.normalImage = ImageDest(node.attribute("normalimage").as_string(), dest)
                              ? RECT{control.rect.left + dest.left, control.rect.top + dest.top,
                                     control.rect.left + dest.right, control.rect.top + dest.bottom}
                              : control.rect;
    // Should two controls share a name, the later one in the document replaces the earlier.
    controls_[node.attribute("name").as_string()] = control;
  }
  if (controls_.empty()) problem_ = L"MainSkin.xml places no control";
  // A skin that parses but yields no control counts as a failure, since each lookup would come
  // back empty.
  return !controls_.empty();
}

RECT SkinLayout::Rect(const std::string& name) const {
  const auto found = controls_.find(name);
  return found != controls_.end() ? found->second.rect : RECT{};
}

// The rectangle {10, 20, 110, 50} gives the point 60,35. An unknown name gives 0,0, the window's
// corner, and a click posted there would miss the control without any error.
POINT SkinLayout::Centre(const std::string& name) const {
  const RECT rect = Rect(name);
  return {(rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2};
}

RECT SkinLayout::NormalImage(const std::string& name) const {
  const auto found = controls_.find(name);
  return found != controls_.end() ? found->second.normalImage : RECT{};
}

const SkinLayout& BuiltSkin() {
  // A static local is set up by the first call, once even when several threads call, so the exe is
  // read a single time per test program.
  static const SkinLayout skin = [] {
    SkinLayout layout;
    // A skin that cannot be read leaves every rectangle empty, and the checks that use them fail.
    layout.Load(testfiles::BinFile(kUpdaterExe));
    return layout;
  }();
  return skin;
}

}  // namespace realupdater
