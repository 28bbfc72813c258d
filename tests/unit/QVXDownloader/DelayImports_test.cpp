// The system DLLs the program loads on first use: each is reached through its delay-load import
// library, and the first call of one function of each goes through the slot that the loader stub
// fills. A stub the linker dropped leaves a slot at address 0, so the call itself is the test.
#include <windows.h>
#include <bcrypt.h>
#include <commctrl.h>
#include <dbghelp.h>
#include <objidl.h>
#include <oleacc.h>
#include <oleauto.h>
#include <gdiplus.h>
#include <winhttp.h>
#include <xmllite.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

struct DelayLoaded {
  const char* dll;
  std::function<bool()> call;
};

bool CallsBcrypt() {
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  if (!BCRYPT_SUCCESS(::BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_MD5_ALGORITHM, nullptr, 0))) return false;
  return BCRYPT_SUCCESS(::BCryptCloseAlgorithmProvider(algorithm, 0));
}

bool CallsGdiplus() {
  Gdiplus::GdiplusStartupInput input;
  ULONG_PTR token = 0;
  if (Gdiplus::GdiplusStartup(&token, &input, nullptr) != Gdiplus::Ok) return false;
  Gdiplus::GdiplusShutdown(token);
  return true;
}

bool CallsXmllite() {
  IXmlReader* reader = nullptr;
  if (FAILED(::CreateXmlReader(__uuidof(IXmlReader), reinterpret_cast<void**>(&reader), nullptr))) return false;
  reader->Release();
  return true;
}

bool CallsOleacc() {
  wchar_t role[64];
  return ::GetRoleTextW(ROLE_SYSTEM_PUSHBUTTON, role, 64) > 0;
}

bool CallsOleaut32() {
  BSTR text = ::SysAllocString(L"press");
  const bool ok = text && ::SysStringLen(text) == 5;
  ::SysFreeString(text);
  return ok;
}

const std::vector<DelayLoaded>& Table() {
  static const std::vector<DelayLoaded> table = {
      {"comctl32.dll", [] { INITCOMMONCONTROLSEX icc{sizeof(icc), ICC_WIN95_CLASSES}; return ::InitCommonControlsEx(&icc) != FALSE; }},
      {"gdiplus.dll", CallsGdiplus},
      {"winhttp.dll", [] { ::WinHttpCheckPlatform(); return true; }},
      {"dbghelp.dll", [] { return ::ImagehlpApiVersion() != nullptr; }},
      {"bcrypt.dll", CallsBcrypt},
      {"xmllite.dll", CallsXmllite},
      {"oleacc.dll", CallsOleacc},
      {"oleaut32.dll", CallsOleaut32},
  };
  return table;
}

// The DLL names of this executable's ordinary (load-time) import table, lower case.
std::vector<std::string> LoadTimeImports() {
  auto* base = reinterpret_cast<const BYTE*>(::GetModuleHandleW(nullptr));
  auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  std::vector<std::string> names;
  for (auto* d = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + dir.VirtualAddress); d->Name; ++d) {
    std::string name = reinterpret_cast<const char*>(base + d->Name);
    for (char& c : name) c = static_cast<char>(::tolower(static_cast<unsigned char>(c)));
    names.push_back(name);
  }
  return names;
}

}  // namespace

TEST(DelayImports, OneCallIntoEachDelayLoadedDllReachesIt) {
  for (const DelayLoaded& entry : Table()) {
    SCOPED_TRACE(entry.dll);
    EXPECT_TRUE(entry.call());
    EXPECT_NE(::GetModuleHandleA(entry.dll), nullptr);
  }
}

TEST(DelayImports, NoneIsLoadedBeforeTheProgramRestrictsTheSearchPath) {
  // Loaded at start-up, these would be looked for beside the program (the user's Downloads folder)
  // before the program could limit the search to System32.
  const std::vector<std::string> imports = LoadTimeImports();
  ASSERT_FALSE(imports.empty());
  for (const DelayLoaded& entry : Table()) {
    EXPECT_EQ(std::count(imports.begin(), imports.end(), entry.dll), 0) << entry.dll << " is a load-time import";
  }
}
