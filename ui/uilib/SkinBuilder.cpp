/*
 * Turns a skin's XML into settings on the manager and a tree of controls. SkinBuilder::Create
 * reads and parses the file, applies the Window attributes, then goes through the children in
 * document order: fonts go to the manager and the first element that yields a control becomes the
 * root. BuildControl recurses through containers and gives each control its manager and parent
 * before anything else. The XML is handled as UTF-8 and converted to UTF-16 on the way to the
 * toolkit.
 */
#include "ui/uilib/SkinBuilder.h"

#include <pugixml.hpp>

#include <cstring>
#include <string>

#include "base/TextEncoding.h"
#include "ui/uilib/Layout.h"
#include "ui/uilib/SkinSource.h"
#include "ui/uilib/SkinValues.h"
#include "ui/uilib/Toolkit.h"
#include "ui/uilib/UiManager.h"

namespace UiLib {

namespace {

// Text that fails to convert becomes an empty string, so a bad value reaches the parsers as if
// nothing had been written.
CDuiString Wide(const char* utf8) {
  std::wstring out;
  return Utf8ToWide(utf8, out) ? out : std::wstring();
}

// Unknown attribute names are passed over without an error, and an attribute that is absent leaves
// the manager's setting alone.
void ApplyWindowAttributes(const pugi::xml_node& window, UiManager* manager) {
  for (const pugi::xml_attribute& a : window.attributes()) {
    const std::string name = a.name();
    const CDuiString value = Wide(a.value());
    if (name == "size") {
      SIZE size = ParseSize(value.c_str());
      manager->SetInitSize(size.cx, size.cy);
    } else if (name == "caption") {
      manager->SetCaptionRect(ParseRect(value.c_str()));
    } else if (name == "sizebox") {
      manager->SetSizeBox(ParseRect(value.c_str()));
    } else if (name == "roundcorner") {
      SIZE size = ParseSize(value.c_str());
      manager->SetRoundCorner(size.cx, size.cy);
    } else if (name == "bktrans") {
      manager->SetTransparentBackground(ParseBool(value.c_str()));
    } else if (name == "shadow") {
      manager->SetShowShadow(ParseBool(value.c_str()));
    } else if (name == "glass") {
      manager->SetGlass(ParseBool(value.c_str()));
    }
  }
}

void AddFont(const pugi::xml_node& font, UiManager* manager) {
  CDuiString face;
  // These values stand when the attribute is absent. A size that is present but has no digits
  // becomes 0, not 12.
  int size = 12;
  bool bold = false;
  for (const pugi::xml_attribute& a : font.attributes()) {
    const std::string name = a.name();
    if (name == "name") {
      face = Wide(a.value());
    } else if (name == "size") {
      size = ParseInt(Wide(a.value()).c_str());
    } else if (name == "bold") {
      bold = ParseBool(Wide(a.value()).c_str());
    }
  }
  manager->AddFont(face, size, bold);
}

// Children first, then the control joins its parent, then its attributes in document order.
CControlUI* BuildControl(const pugi::xml_node& node, IDialogBuilderCallback* callback,
                         UiManager* manager, CControlUI* parent) {
  const CDuiString element = Wide(node.name());
  // The toolkit is asked first, so the callback cannot replace a built-in class. Button becomes
  // CButtonUI and is made here; a name such as Chart gives CChartUI, which the toolkit does not
  // know, and the callback is then asked for plain Chart.
  CControlUI* control = CreateControl(L"C" + element + L"UI");
  if (control == nullptr && callback != nullptr)
    control = callback->CreateCustomControl(element.c_str());
  // Returning before the children are visited is what drops the whole subtree of an unknown
  // element.
  if (control == nullptr) return nullptr;
  // The manager is set before the children and attributes are handled, so it is already there when
  // SetAttribute runs.
  control->SetManager(manager, parent);
  // Only containers hold controls; elements inside any other control are not built.
  if (auto* container = dynamic_cast<CContainerUI*>(control)) {
    for (const pugi::xml_node& child : node.children()) {
      // The result is not needed here: a child that was made has added itself to the container,
      // and one that was not is left out while its siblings go on.
      if (child.type() == pugi::node_element) BuildControl(child, callback, manager, container);
    }
  }
  // The cast of a null parent gives null, so a root without a parent is not added anywhere and is
  // only returned to the caller.
  if (auto* container = dynamic_cast<CContainerUI*>(parent)) container->Add(control);
  for (const pugi::xml_attribute& a : node.attributes()) {
    control->SetAttribute(Wide(a.name()).c_str(), Wide(a.value()).c_str());
  }
  return control;
}

}  // namespace

CControlUI* SkinBuilder::Create(const CDuiString& skinFile, IDialogBuilderCallback* callback,
                                UiManager* manager, CControlUI* parent) {
  // The manager is needed from the first Window attribute on, so its absence is settled before the
  // file is read.
  if (manager == nullptr) return nullptr;
  std::string bytes;
  if (!ReadResourceFile(skinFile, bytes)) return nullptr;
  // A UTF-8 byte order mark is stepped over so that parsing begins at the markup. On a file
  // shorter than three bytes the comparison just fails and nothing is skipped.
  size_t skip = bytes.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
  pugi::xml_document document;
  if (!document.load_buffer(bytes.data() + skip, bytes.size() - skip, pugi::parse_default,
                            pugi::encoding_utf8)) {
    return nullptr;
  }
  pugi::xml_node window = document.document_element();
  // With no document element, pugixml gives a null node whose name is an empty string, so this
  // comparison covers that case too.
  if (std::strcmp(window.name(), "Window") != 0) return nullptr;
  // From here on the manager is being changed, so a null result for want of a control can still
  // leave new window values and fonts in it.
  ApplyWindowAttributes(window, manager);
  CControlUI* root = nullptr;
  for (const pugi::xml_node& child : window.children()) {
    if (child.type() != pugi::node_element) continue;
    if (std::strcmp(child.name(), "Font") == 0) {
      // Fonts are added wherever they stand among the children, even after the root. One placed
      // after the root's element is added only once that tree is built.
      AddFont(child, manager);
    } else if (root == nullptr) {
      // Once a root exists, further control elements are ignored. If the first one could not be
      // made, the next is tried.
      root = BuildControl(child, callback, manager, parent);
    }
  }
  return root;
}

}  // namespace UiLib
