// The updater's whole run (app/UpdaterMain.h) with an update window whose creation always fails.
// The window's destructor leaves "<program>.deleted" beside the program, so that the test sees
// that the run shut down.
#include <windows.h>

#include <memory>
#include <string>

#include "app/UpdaterMain.h"
#include "ui/WindowBase.h"

namespace {

class UncreatableWindow final : public IWindowBase {
 public:
  ~UncreatableWindow() override {
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    HANDLE mark = CreateFileW((std::wstring(path) + L".deleted").c_str(), GENERIC_WRITE, 0, nullptr,
                              CREATE_ALWAYS, 0, nullptr);
    if (mark != INVALID_HANDLE_VALUE) CloseHandle(mark);
  }

 protected:
  const wchar_t* ClassName() const override { return L"KivaroUncreatableWindow"; }
  UiLib::CDuiString SkinFileName() override { return L"MainSkin.xml"; }
  // -1 from WM_CREATE: CreateWindowEx fails and Create returns null.
  LRESULT OnWmCreate(UINT, WPARAM, LPARAM, bool& handled) override {
    handled = true;
    return -1;
  }
};

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR commandLine, int) {
  return UpdaterMain(instance, commandLine,
                     [](UpdateRun*) { return std::make_unique<UncreatableWindow>(); });
}
