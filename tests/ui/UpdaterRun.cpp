/*
 * Drives a copied program as a separate process and supplies pixel arithmetic for judging what its
 * window shows. The constructor makes the copy, Start runs it, and WaitForWindow stores the handle
 * that CaptureClient and ScreenPoint then use, so those two come after it. SkinPictures takes the
 * expected pictures out of the exe's own resources, DrawOver and CopyRect compose them into an
 * expected capture, and CountDifferent and Distance compare that with the real one.
 * RewriteVersionStrings edits the exe file itself and has to run before Start.
 */
#include "tests/ui/UpdaterRun.h"

#include <algorithm>
#include <cstdlib>

#include "base/TextEncoding.h"
#include "resources/resource.h"
#include "ui/uilib/SkinSource.h"
#include "ui/uilib/UiImage.h"

namespace updatertest {
namespace {

constexpr DWORD kPatienceMs = 30000;

// Shift 0 is blue, 8 green, 16 red and 24 alpha: 0x80402010 with shift 8 gives 0x20.
uint8_t Channel(uint32_t pixel, int shift) { return static_cast<uint8_t>((pixel >> shift) & 0xFF); }

}  // namespace

UpdaterRun::UpdaterRun(const wchar_t* exe) : folder_(L"updater"), exeName_(exe) {
  // FALSE lets the copy replace a file of the same name already in the folder.
  ready_ = CopyFileW(testfiles::BinFile(exe).c_str(), exePath().c_str(), FALSE) != FALSE;
}

bool UpdaterRun::Start(const std::wstring& argument) { return process_.Start(exePath(), argument); }

HWND UpdaterRun::WaitForWindow() {
  windowprobe::PumpUntil(
      [&] {
        window_ = realupdater::FindProcessWindow(processId(), realupdater::kWindowClass,
                                                 realupdater::kWindowTitle);
        // A process that has already ended stops the wait too, so an early exit does not cost the
        // whole 30 seconds; window_ is null then.
        return window_ != nullptr || !running();
      },
      kPatienceMs);
  return window_;
}

bool UpdaterRun::WaitForEnd() const { return process_.WaitForEnd(kPatienceMs); }

windowprobe::Capture UpdaterRun::CaptureClient() const {
  RECT rect = {};
  GetWindowRect(window_, &rect);
  return windowprobe::CaptureScreen(rect);
}

POINT UpdaterRun::ScreenPoint(POINT client) const {
  POINT point = client;
  ClientToScreen(window_, &point);
  return point;
}

bool SkinPictures::Load(const std::wstring& exePath) {
  static const char* const kNames[] = {
      "bk.png",         "btn_close_nor.png", "btn_close_hov.png", "btn_close_down.png",
      "downloaded.png", "downloading.png",   "progress_box.png",  "progress_bar.png",
      "btn_succ.png"};
  // Maps the exe for its resources only, without running any of its code.
  HMODULE module = LoadLibraryExW(exePath.c_str(), nullptr,
                                  LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  if (module == nullptr) return false;
  HRSRC info = FindResourceW(module, MAKEINTRESOURCEW(IDR_SKIN_ZIP), L"ZIPRES");
  HGLOBAL loaded = info != nullptr ? LoadResource(module, info) : nullptr;
  const void* data = loaded != nullptr ? LockResource(loaded) : nullptr;
  // LockResource points into the mapped exe, so the bytes are copied before FreeLibrary unmaps it.
  // The copy also outlives the CloseResourceZip call below.
  const std::string archive =
      data != nullptr ? std::string(static_cast<const char*>(data), SizeofResource(module, info))
                      : std::string();
  FreeLibrary(module);
  if (archive.empty() ||
      !UiLib::SetResourceZip(L"updater-test-skin", archive.data(), archive.size())) {
    return false;
  }
  // One picture that cannot be read makes the result false, but the others are still loaded.
  bool all = true;
  for (const char* name : kNames) {
    std::string bytes;
    UiLib::TImageInfo* image = nullptr;
    if (UiLib::ReadResourceFile(AnsiToWideString(std::string("RES/") + name), bytes)) {
      image = UiLib::DecodeImage(bytes);
    }
    if (image == nullptr) {
      all = false;
      continue;
    }
    SkinPicture& picture = pictures_[name];
    picture.width = image->nX;
    picture.height = image->nY;
    const auto* bgra = reinterpret_cast<const uint32_t*>(image->pBits);
    // Rows follow each other without padding, so nX * nY pixels are the whole picture. The cast
    // comes first so that the product is computed in size_t.
    picture.pixels.assign(bgra, bgra + static_cast<size_t>(image->nX) * image->nY);
    delete image;
  }
  UiLib::CloseResourceZip();
  return all;
}

const SkinPicture& SkinPictures::operator[](const std::string& name) const {
  // Static, so the reference returned for an unknown name stays valid. Its height is 0, so
  // DrawOver draws nothing with it.
  static const SkinPicture kNone;
  const auto found = pictures_.find(name);
  return found != pictures_.end() ? found->second : kNone;
}

void DrawOver(windowprobe::Capture& target, const SkinPicture& picture, int x, int y, int sourceX,
              int width) {
  if (width < 0) width = picture.width - sourceX;
  for (int row = 0; row < picture.height; ++row) {
    for (int col = 0; col < width; ++col) {
      const int tx = x + col, ty = y + row;
      // Clips pixel by pixel against the target only; sourceX + width has to stay within the
      // picture's own width.
      if (tx < 0 || ty < 0 || tx >= target.width || ty >= target.height) continue;
      const uint32_t src = picture.pixels[static_cast<size_t>(row) * picture.width + sourceX + col];
      uint32_t& dst = target.pixels[static_cast<size_t>(ty) * target.width + tx];
      // The source is already multiplied by its alpha, so only the target is scaled. With alpha
      // 128, source 64 and target 200: keep is 127, (200 * 127 + 127) / 255 is 100, and the sum is
      // 164.
      const int keep = 255 - Channel(src, 24);
      uint32_t out = 0;
      for (int shift = 0; shift < 24; shift += 8) {
        const int value = Channel(src, shift) + (Channel(dst, shift) * keep + 127) / 255;
        // Capped at 255 so that a sum too large does not carry into the next channel. The top byte
        // of the result stays 0.
        out |= static_cast<uint32_t>(value > 255 ? 255 : value) << shift;
      }
      dst = out;
    }
  }
}

void CopyRect(windowprobe::Capture& target, const windowprobe::Capture& source, const RECT& rect) {
  // The rectangle is cut to the target only; the source is read at the same coordinates and must
  // cover them.
  for (int y = std::max(0L, rect.top); y < rect.bottom && y < target.height; ++y) {
    for (int x = std::max(0L, rect.left); x < rect.right && x < target.width; ++x) {
      target.pixels[static_cast<size_t>(y) * target.width + x] = source.at(x, y);
    }
  }
}

size_t CountDifferent(const windowprobe::Capture& a, const windowprobe::Capture& b, int tolerance) {
  if (a.width != b.width || a.height != b.height) return std::max(a.pixels.size(), b.pixels.size());
  size_t count = 0;
  for (size_t i = 0; i < a.pixels.size(); ++i) {
    if (!windowprobe::ColorsClose(a.pixels[i], b.pixels[i], tolerance)) ++count;
  }
  return count;
}

// Alpha is left out: 0x102030 against 0x112233 gives 1 + 2 + 3 = 6. With unequal sizes only the
// pixels up to the shorter end count.
uint64_t Distance(const windowprobe::Capture& a, const windowprobe::Capture& b) {
  uint64_t sum = 0;
  for (size_t i = 0; i < a.pixels.size() && i < b.pixels.size(); ++i) {
    for (int shift = 0; shift < 24; shift += 8) {
      sum += static_cast<uint64_t>(
          std::abs(Channel(a.pixels[i], shift) - Channel(b.pixels[i], shift)));
    }
  }
  return sum;
}

namespace {

// One node of a version block: length, value length, type, key, the value, the children,
// each part aligned to 32 bits.
class VersionNode {
 public:
  VersionNode(const std::wstring& key, WORD type) : key_(key), type_(type) {}
  VersionNode& Text(const std::wstring& text) {
    value_.assign(reinterpret_cast<const char*>(text.c_str()), (text.size() + 1) * sizeof(wchar_t));
    // A text value's length counts characters with the closing zero, while Binary counts bytes:
    // "abc" gives 4 here, though it takes 8 bytes.
    valueLength_ = static_cast<WORD>(text.size() + 1);
    return *this;
  }
  VersionNode& Binary(const void* data, size_t size) {
    value_.assign(static_cast<const char*>(data), size);
    valueLength_ = static_cast<WORD>(size);
    return *this;
  }
  VersionNode& Add(const VersionNode& child) {
    // The child is turned into bytes at once, so it must have its own value and children before it
    // is added.
    children_.push_back(child.Bytes());
    return *this;
  }
  std::string Bytes() const {
    // Six bytes are held for the three header words, which are filled in last because the total
    // length is known only then. Each child starts on a 32-bit boundary, so the padding inside it
    // stays right within the parent.
    std::string out(6, '\0');
    out.append(reinterpret_cast<const char*>(key_.c_str()), (key_.size() + 1) * sizeof(wchar_t));
    Align(out);
    out += value_;
    for (const std::string& child : children_) {
      Align(out);
      out += child;
    }
    const WORD header[3] = {static_cast<WORD>(out.size()), valueLength_, type_};
    out.replace(0, 6, reinterpret_cast<const char*>(header), 6);
    return out;
  }

 private:
  // For the key "Translation" the header and key take 6 + 24 = 30 bytes, padded to 32.
  static void Align(std::string& bytes) { bytes.resize((bytes.size() + 3) & ~size_t{3}, '\0'); }
  std::wstring key_;
  WORD type_;
  WORD valueLength_ = 0;
  std::string value_;
  std::vector<std::string> children_;
};

BOOL CALLBACK FirstLanguage(HMODULE, LPCWSTR, LPCWSTR, WORD language, LONG_PTR param) {
  *reinterpret_cast<WORD*>(param) = language;
  // FALSE ends the enumeration after the first language. With no version block the callback does
  // not run and the neutral language stays.
  return FALSE;
}

}  // namespace

bool RewriteVersionStrings(const std::wstring& exePath,
                           const std::vector<std::pair<std::wstring, std::wstring>>& values) {
  WORD language = MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL);
  HMODULE module = LoadLibraryExW(exePath.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  if (module == nullptr) return false;
  EnumResourceLanguagesW(module, RT_VERSION, MAKEINTRESOURCEW(VS_VERSION_INFO), &FirstLanguage,
                         reinterpret_cast<LONG_PTR>(&language));
  // The mapping is released before the update below has to write the same file.
  FreeLibrary(module);

  VS_FIXEDFILEINFO fixed = {};
  fixed.dwSignature = VS_FFI_SIGNATURE;
  fixed.dwStrucVersion = VS_FFI_STRUCVERSION;
  fixed.dwFileVersionMS = fixed.dwProductVersionMS = MAKELONG(0, 1);
  fixed.dwFileFlagsMask = VS_FFI_FILEFLAGSMASK;
  fixed.dwFileOS = VOS_NT_WINDOWS32;
  fixed.dwFileType = VFT_APP;
  // The key is the language 0x0804 followed by the code page 0x04B0, which is 1200; the
  // Translation value below must name the same pair.
  VersionNode table(L"080404b0", 1);
  for (const auto& value : values) table.Add(VersionNode(value.first, 1).Text(value.second));
  const DWORD translation = MAKELONG(0x0804, 1200);
  const std::string block =
      VersionNode(L"VS_VERSION_INFO", 0)
          .Binary(&fixed, sizeof fixed)
          .Add(VersionNode(L"StringFileInfo", 1).Add(table))
          .Add(VersionNode(L"VarFileInfo", 1)
                   .Add(VersionNode(L"Translation", 0).Binary(&translation, sizeof translation)))
          .Bytes();

  // FALSE keeps the exe's other resources, the skin package among them.
  HANDLE update = BeginUpdateResourceW(exePath.c_str(), FALSE);
  if (update == nullptr) return false;
  const bool written =
      UpdateResourceW(update, RT_VERSION, MAKEINTRESOURCEW(VS_VERSION_INFO), language,
                      const_cast<char*>(block.data()), static_cast<DWORD>(block.size())) != FALSE;
  // A failed update is discarded by the second argument, and the call ends the update handle
  // either way.
  return EndUpdateResourceW(update, !written) != FALSE && written;
}

}  // namespace updatertest
