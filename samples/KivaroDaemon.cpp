/*
 * Runs the shared sample as the daemon, with a single record.
 */
#include <windows.h>

#include "samples/SampleProcess.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  return RunSample({L"daemon", L"CdyxrmKuyfkyt#!$jfbxjmDeamon", L"single", L"1.0"});
}
