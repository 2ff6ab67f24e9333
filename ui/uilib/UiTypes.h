// The toolkit's shared records and interfaces: notifications, events, the notifier, message
// filter and builder-callback interfaces, and the event sources behind control delegates.
#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

namespace UiLib {

class CControlUI;

// The toolkit's string.
using CDuiString = std::wstring;

// One notification from a control to the window: "click", "windowinit", ...
struct UiNotification {
  CDuiString sType;
  CControlUI* pSender = nullptr;
  DWORD dwTimestamp = 0;
  POINT ptMouse = {0, 0};
  WPARAM wParam = 0;
  LPARAM lParam = 0;
};

// Mouse events the manager hands to a control, and the window messages it hands to the
// general message handlers (nType is then the message number).
enum UiEventType {
  UIEVENT_MOUSEENTER = 1,
  UIEVENT_MOUSELEAVE,
  UIEVENT_BUTTONDOWN,
  UIEVENT_BUTTONUP,
  UIEVENT_CANCEL,
};

struct UiEvent {
  UINT nType = 0;
  CControlUI* pSender = nullptr;
  DWORD dwTimestamp = 0;
  POINT ptMouse = {0, 0};
  wchar_t chKey = 0;
  WORD wKeyState = 0;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
};

// Receives every notification of the manager it is added to.
class INotifyUI {
 public:
  virtual ~INotifyUI() = default;
  virtual void Notify(UiNotification& notification) = 0;
};

// Sees each window message before the controls; setting `handled` ends the message there.
class IMessageFilterUI {
 public:
  virtual ~IMessageFilterUI() = default;
  virtual LRESULT MessageHandler(UINT message, WPARAM wParam, LPARAM lParam, bool& handled) = 0;
};

// Makes the controls whose element names the toolkit does not know; null skips the element.
class IDialogBuilderCallback {
 public:
  virtual ~IDialogBuilderCallback() = default;
  virtual CControlUI* CreateCustomControl(const wchar_t* className) = 0;
};

// Base of the classes that take notifications apart by type; it holds nothing itself.
class CNotifyPump {
 public:
  virtual ~CNotifyPump() = default;
};

// An ordered list of handlers. Calling it runs them in order until one returns false; the
// result is false then, true when every handler returned true.
template <typename Arg>
class CEventSource {
 public:
  using Handler = std::function<bool(Arg&)>;
  void operator+=(Handler handler) { handlers_.push_back(std::move(handler)); }
  bool empty() const { return handlers_.empty(); }
  bool operator()(Arg& arg) const {
    // A copy: a handler may add another while the list is being walked.
    std::vector<Handler> handlers = handlers_;
    for (const Handler& handler : handlers) {
      if (!handler(arg)) return false;
    }
    return true;
  }

 private:
  std::vector<Handler> handlers_;
};

// A control delegate: calls object->method for notifications of `type` only; for any other
// type it returns true.
template <typename T>
std::function<bool(UiNotification&)> MakeDelegate(T* object, bool (T::*method)(UiNotification&),
                                                  const wchar_t* type) {
  CDuiString wanted = type;
  return [object, method, wanted](UiNotification& notification) {
    return notification.sType == wanted ? (object->*method)(notification) : true;
  };
}

}  // namespace UiLib
