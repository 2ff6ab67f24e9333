// The toolkit's process-wide parts: the module it works for, the controls it can make by
// class name, and the message loop.
#pragma once

#include <windows.h>

#include "ui/uilib/UiTypes.h"

namespace UiLib {

class CControlUI;

// Process set-up: the module whose resources hold the skin and whose instance registers the
// window classes.
void SetInstance(HINSTANCE instance);
// The module given to SetInstance; the program's own module before that.
HINSTANCE GetInstance();
// The folder of that module's file, ending in "\".
CDuiString GetInstancePath();

// A new control of the toolkit class `className` ("CButtonUI", "CLabelUI", "CTextUI",
// "CProgressUI", "CVerticalLayoutUI", "CContainerUI", "CControlUI"); null for any other name.
CControlUI* CreateControl(const CDuiString& className);

// Translates and dispatches messages until WM_QUIT, then posts a new WM_QUIT (code 0), so
// that an enclosing loop ends too, and returns.
void MessageLoop();

}  // namespace UiLib
