// Builds a window's control tree from a skin description (XML) read from the skin source.
#pragma once

#include "ui/uilib/UiTypes.h"

namespace UiLib {

class CControlUI;
class UiManager;

class SkinBuilder {
 public:
  // Reads `skinFile`, applies the Window element's values and fonts to `manager` and builds
  // its control element. Element X makes the toolkit class "CXUI"; other names are asked of
  // `callback`, and an element nobody makes is skipped with its subtree. The root joins
  // `parent` when one is given. Null on any failure: a missing, empty or too large file, XML
  // that does not parse, a document that is not one Window, or no control.
  CControlUI* Create(const CDuiString& skinFile, IDialogBuilderCallback* callback,
                     UiManager* manager, CControlUI* parent = nullptr);
};

}  // namespace UiLib
