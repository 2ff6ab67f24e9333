/*
 * Runs the shared sample as the client, with list-form records.
 */
#include <windows.h>

#include "samples/SampleProcess.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  return RunSample({L"client", L"CdyxrmKuyfkyt#!$jfbxjm", L"list", L"1.0"});
}
