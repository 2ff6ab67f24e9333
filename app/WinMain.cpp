#include <windows.h>

#include <memory>

#include "app/UpdaterMain.h"
#include "ui/MainWnd.h"

// The updater's entry point: the whole run, with the update window.
int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR commandLine, int) {
  return UpdaterMain(instance, commandLine,
                     [](UpdateRun* run) { return std::make_unique<CMainWnd>(run); });
}
