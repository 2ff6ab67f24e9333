// A plain toolkit window for the toolkit's tests: a hidden popup with its manager, which hands
// every message to the manager first and asks a test-given function for custom controls.
#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "ui/uilib/Control.h"
#include "ui/uilib/UiManager.h"
#include "ui/uilib/WindowWnd.h"

namespace uitest {

class HostWindow : public UiLib::CWindowWnd, public UiLib::IDialogBuilderCallback {
 public:
  ~HostWindow() override {
    if (m_hWnd != nullptr) DestroyWindow(m_hWnd);
  }

  // Creates the hidden window and binds the manager to it.
  bool CreateHidden() {
    if (Create(nullptr, L"host", WS_POPUP, 0, 0, 0, 10, 10) == nullptr) return false;
    manager.Init(m_hWnd, this);
    return true;
  }

  UiLib::CControlUI* CreateCustomControl(const wchar_t* className) override {
    customAsked.push_back(className);
    return makeCustom ? makeCustom(className) : nullptr;
  }

  UiLib::UiManager manager;
  std::vector<std::wstring> customAsked;
  std::function<UiLib::CControlUI*(const wchar_t*)> makeCustom;

 protected:
  const wchar_t* ClassName() const override { return L"UiTestHost"; }
  LRESULT ProcessMessage(UINT message, WPARAM wParam, LPARAM lParam) override {
    LRESULT result = 0;
    if (manager.MessageHandler(message, wParam, lParam, result)) return result;
    return CWindowWnd::ProcessMessage(message, wParam, lParam);
  }
};

}  // namespace uitest
