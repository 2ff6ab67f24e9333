/*
 * Holds the module handle the toolkit works for, makes controls from a table of class names and
 * runs the thread's message loop. CreateControl searches the table and calls the matching maker,
 * which allocates a new control for the caller.
 */
#include "ui/uilib/Toolkit.h"

#include "base/ProgramPath.h"
#include "ui/uilib/Button.h"
#include "ui/uilib/Label.h"
#include "ui/uilib/Layout.h"
#include "ui/uilib/Progress.h"

namespace UiLib {

namespace {

HINSTANCE g_instance = nullptr;

// One instance per class gives makers of a single signature, which lets the table hold them as
// plain function pointers.
template <typename T>
CControlUI* Make() {
  return new T;
}

struct ControlClass {
  const wchar_t* name;
  CControlUI* (*make)();
};

// A new toolkit control needs a row here to be made by name; the comparison is exact, including
// case.
const ControlClass kControlClasses[] = {
    {L"CControlUI", Make<CControlUI>},
    {L"CContainerUI", Make<CContainerUI>},
    {L"CVerticalLayoutUI", Make<CVerticalLayoutUI>},
    {L"CLabelUI", Make<CLabelUI>},
    {L"CTextUI", Make<CTextUI>},
    {L"CButtonUI", Make<CButtonUI>},
    {L"CProgressUI", Make<CProgressUI>},
};

}  // namespace

void SetInstance(HINSTANCE instance) { g_instance = instance; }

HINSTANCE GetInstance() { return g_instance != nullptr ? g_instance : GetModuleHandleW(nullptr); }

CDuiString GetInstancePath() { return FolderOf(ModulePath(GetInstance())); }

CControlUI* CreateControl(const CDuiString& className) {
  for (const ControlClass& c : kControlClasses) {
    if (className == c.name) return c.make();
  }
  return nullptr;
}

void MessageLoop() {
  MSG msg;
  for (;;) {
    BOOL got = GetMessageW(&msg, nullptr, 0, 0);
    if (got == 0) {
      PostQuitMessage(0);
      return;
    }
    // GetMessageW returns -1 on an error, with no message to dispatch. The loop then ends without
    // posting a quit message, unlike the case above.
    if (got == -1) return;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

}  // namespace UiLib
