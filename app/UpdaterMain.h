// The updater's whole run behind its entry point, with the update window made by the caller: the
// single-instance decision, the log, the update request read once from the command line, the
// window and its message loop, and the shut-down in the reverse order.
#pragma once

#include <windows.h>

#include <functional>
#include <memory>

#include "install/UpdateRun.h"
#include "ui/uilib/WindowWnd.h"

// Makes the update window that watches `run` (null: no update runs).
using UpdateWindowFactory = std::function<std::unique_ptr<UiLib::CWindowWnd>(UpdateRun* run)>;

// A second start hands over to the running updater and ends; the first runs the window that
// `makeWindow` makes until it has gone, and the update to its end. The exit code, always 0.
int UpdaterMain(HINSTANCE instance, const wchar_t* commandLine,
                const UpdateWindowFactory& makeWindow);
