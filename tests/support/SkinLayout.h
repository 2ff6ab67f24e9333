// Where the updater's skin puts its controls: MainSkin.xml as the skin package embedded in an
// exe file carries it, read with its own XML parser, so that tests find buttons, pictures and
// the bar where the skin says rather than at numbers of their own.
#pragma once

#include <windows.h>

#include <map>
#include <string>

namespace realupdater {

// The skin's names of the controls the tests look at.
constexpr char kCloseButton[] = "SysCloseBtn";
constexpr char kFinishButton[] = "m_pBtnAccomplish";
constexpr char kBusyPicture[] = "LblDoing";
constexpr char kDonePicture[] = "LblDone";
constexpr char kTip[] = "TxtTip";
constexpr char kProgressBar[] = "m_pPgsInstall";
constexpr char kProgressLine[] = "TxtProgress";

class SkinLayout {
 public:
  // Reads MainSkin.xml from the "ZIPRES" resource 102 of the exe file at `exePath`; false (with
  // problem() saying why) when it cannot.
  bool Load(const std::wstring& exePath);
  const std::wstring& problem() const { return problem_; }

  // The window's size ("size" of <Window>).
  SIZE WindowSize() const { return windowSize_; }
  // The client rectangle of the control `name`; empty when the skin has none.
  RECT Rect(const std::string& name) const;
  POINT Centre(const std::string& name) const;
  // The client rectangle the control's normal image is drawn into (its "dest", else the whole
  // control).
  RECT NormalImage(const std::string& name) const;

 private:
  struct Control {
    RECT rect = {};
    RECT normalImage = {};
  };
  std::map<std::string, Control> controls_;
  SIZE windowSize_ = {};
  std::wstring problem_;
};

// The updater's skin, read once from the build's KivaroUpdater.exe.
const SkinLayout& BuiltSkin();

}  // namespace realupdater
