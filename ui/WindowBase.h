// The base of the program's skinned top-level windows: a frameless window whose whole surface
// the toolkit draws, its skin loaded while the window is created, dragging from the background,
// the system buttons, round corners, a drop shadow, glass when the skin asks for it, keyboard
// defaults and an orderly teardown.
#pragma once

#include <windows.h>

#include <memory>

#include "base/UniqueHandle.h"
#include "ui/uilib/Control.h"
#include "ui/uilib/UiManager.h"
#include "ui/uilib/UiTypes.h"
#include "ui/uilib/WindowWnd.h"
#include "ui/uilib/WndShadow.h"

class IWindowBase : public UiLib::CWindowWnd,
                    public UiLib::CNotifyPump,
                    public UiLib::INotifyUI,
                    public UiLib::IMessageFilterUI,
                    public UiLib::IDialogBuilderCallback {
 public:
  // Where the skin comes from (SkinSource).
  static constexpr int kSkinFromFolder = 1;
  static constexpr int kSkinFromZipResource = 4;

  IWindowBase();
  ~IWindowBase() override;

  // "click" from the system buttons: close (Close(8)), minimise, maximise, restore.
  void Notify(UiLib::UiNotification& notification) override;
  // Sees every message before the controls: Enter and Escape go to OnDefaultKey, Alt+F4
  // clicks the close button.
  LRESULT MessageHandler(UINT message, WPARAM wParam, LPARAM lParam, bool& handled) override;
  // Only the toolkit's own controls exist: always null.
  UiLib::CControlUI* CreateCustomControl(const wchar_t* className) override;

 protected:
  const wchar_t* ClassName() const override;
  UINT ClassStyle() const override;
  LRESULT ProcessMessage(UINT message, WPARAM wParam, LPARAM lParam) override;
  void OnLastMessage(HWND hwnd) override;

  // Called while the window is created, once the skin has been built.
  virtual void OnSkinLoaded();

  // The per-message steps. Each sets `handled` false when it leaves the message to the
  // following steps, and returns the message's result.
  virtual LRESULT OnWmClose(UINT message, WPARAM wParam, LPARAM lParam, bool& handled);
  virtual LRESULT OnWmDestroy(UINT message, WPARAM wParam, LPARAM lParam, bool& handled);
  virtual LRESULT OnWmNcActivate(UINT message, WPARAM wParam, LPARAM lParam, bool& handled);
  virtual LRESULT OnWmNcCalcSize(UINT message, WPARAM wParam, LPARAM lParam, bool& handled);
  virtual LRESULT OnWmNcPaint(UINT message, WPARAM wParam, LPARAM lParam, bool& handled);
  virtual LRESULT OnWmNcHitTest(UINT message, WPARAM wParam, LPARAM lParam, bool& handled);
  virtual LRESULT OnWmGetMinMaxInfo(UINT message, WPARAM wParam, LPARAM lParam, bool& handled);
  virtual LRESULT OnWmSize(UINT message, WPARAM wParam, LPARAM lParam, bool& handled);
  virtual LRESULT OnWmSysCommand(UINT message, WPARAM wParam, LPARAM lParam, bool& handled);
  virtual LRESULT OnWmCreate(UINT message, WPARAM wParam, LPARAM lParam, bool& handled);
  virtual LRESULT OnWmKeyDown(UINT message, WPARAM wParam, LPARAM lParam, bool& handled);
  virtual LRESULT OnWmKillFocus(UINT message, WPARAM wParam, LPARAM lParam, bool& handled);
  virtual LRESULT OnWmSetFocus(UINT message, WPARAM wParam, LPARAM lParam, bool& handled);
  virtual LRESULT OnWmLButtonDown(UINT message, WPARAM wParam, LPARAM lParam, bool& handled);
  virtual LRESULT OnWmLButtonUp(UINT message, WPARAM wParam, LPARAM lParam, bool& handled);
  virtual LRESULT OnOtherMessage(UINT message, WPARAM wParam, LPARAM lParam, bool& handled);

  // Whether a press on `control` drags the window: true only when it and all its ancestors
  // are plain controls, texts, labels or layouts.
  virtual bool IsDragThroughControl(UiLib::CControlUI* control);

  // The folder of plain skin files: the program's folder + "Skins\Default\".
  virtual UiLib::CDuiString SkinFolder();
  // The skin description to build.
  virtual UiLib::CDuiString SkinFileName() = 0;
  // kSkinFromFolder (the base) or kSkinFromZipResource.
  virtual int SkinSource();
  // The "ZIPRES" resource of a kSkinFromZipResource skin: a text, or MAKEINTRESOURCEW(id).
  virtual LPCWSTR SkinResourceId();
  // Enter or Escape, seen before the controls: Escape closes the window (Close(8)), result 1;
  // Enter does nothing, result 0.
  virtual LRESULT OnDefaultKey(WPARAM key);

  UiLib::CControlUI* closeButton = nullptr;
  UiLib::CControlUI* maxButton = nullptr;
  UiLib::CControlUI* restoreButton = nullptr;
  UiLib::CControlUI* minButton = nullptr;
  std::unique_ptr<UiLib::CWndShadow> shadow;
  UiLib::UiManager manager;
  // The copy of the skin archive the toolkit reads; freed by the destructor.
  std::unique_ptr<BYTE[]> skinZipBytes;
  UniqueModule dwmModule;

 private:
  // The toolkit's name for the archive in skinZipBytes.
  UiLib::CDuiString skinArchiveName;
  // The parent (or owner) of the window as it was at WM_NCDESTROY.
  HWND lastParent = nullptr;

  bool LoadSkinArchive();
  void MakeShadow();
  void EnableGlass();

  using DwmIsCompositionEnabledFn = HRESULT(WINAPI*)(BOOL*);
  using DwmExtendFrameIntoClientAreaFn = HRESULT(WINAPI*)(HWND, const void*);
  using DwmEnableBlurBehindWindowFn = HRESULT(WINAPI*)(HWND, const void*);
  DwmIsCompositionEnabledFn dwmIsCompositionEnabled = nullptr;
  DwmExtendFrameIntoClientAreaFn dwmExtendFrameIntoClientArea = nullptr;
  DwmEnableBlurBehindWindowFn dwmEnableBlurBehindWindow = nullptr;
};
