// Stand-in store program ("Bazaarly.exe"): appends {"commandLine", "arguments", "cwd"} to
// "Bazaarly.record.jsonl" beside itself and exits with 0.
#include <windows.h>

#include "fixture_common.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  const std::wstring self = fixture::ModulePath();
  fixture::AppendRecord(fixture::FolderOf(self) + L"Bazaarly.record.jsonl",
                        {{"commandLine", fixture::Utf8(::GetCommandLineW())},
                         {"arguments", fixture::Utf8(fixture::Arguments())},
                         {"cwd", fixture::Utf8(fixture::CurrentDirectory())}});
  return 0;
}
