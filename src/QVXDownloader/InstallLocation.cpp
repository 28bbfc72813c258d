#include "QVXDownloader/InstallLocation.h"

#include <process.h>
#include <shlobj.h>

#include <algorithm>

#include "QVXDownloader/utils.h"
#include "minilib/ScopedHandle.h"

namespace {

bool IsAbsolutePath(const std::wstring& path) {
  bool driveRooted = path.size() >= 3 && iswalpha(path[0]) && path[1] == L':' && (path[2] == L'\\' || path[2] == L'/');
  bool network = path.size() >= 3 && path[0] == L'\\' && path[1] == L'\\';
  return driveRooted || network;
}

std::wstring AsciiLower(std::wstring text) {
  for (auto& c : text) {
    if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
  }
  return text;
}

}  // namespace

bool CheckInstallPath(const std::wstring& path, const PathErrorBox& showError) {
  bool usable = IsAbsolutePath(path) && path.size() < MAX_PATH;
  if (usable && !utils::IsDirectory(path)) {
    utils::CreateDirectoryTree(path);
    // Checked on the result: a file of that name makes the creation report an existing entry.
    usable = utils::IsDirectory(path);
  }
  if (!usable) {
    showError(L"error_invalid_path");
    return false;
  }
  if (utils::ContainsDbcsChar(path)) {
    showError(L"error_invalid_character");
    return false;
  }
  return true;
}

std::wstring WithTrailingBackslash(std::wstring path) {
  if (path.empty() || path.back() != L'\\') path += L'\\';
  return path;
}

std::wstring InstallFolderFromPicked(const std::wstring& picked) {
  std::wstring folder = WithTrailingBackslash(picked);
  if (AsciiLower(picked).find(L"lumidrome") == std::wstring::npos) folder += L"Lumidrome\\";
  return folder;
}

std::optional<std::wstring> BrowseForInstallFolder(const FolderPicker& pick, const PathErrorBox& showError) {
  for (;;) {
    std::optional<std::wstring> picked = pick();
    if (!picked) return std::nullopt;
    if (!CheckInstallPath(*picked, showError)) continue;
    std::wstring folder = InstallFolderFromPicked(*picked);
    // The product folder must still fit the platform's path limit; a longer one is refused like
    // any other unusable folder.
    if (folder.size() >= MAX_PATH) {
      showError(L"error_invalid_path");
      continue;
    }
    return folder;
  }
}

std::optional<std::wstring> ShowFolderDialog(HWND owner, const std::wstring& title) {
  std::optional<std::wstring> result;
  RunOnStaThread([&] {
    BROWSEINFOW info = {};
    info.hwndOwner = owner;
    info.lpszTitle = title.c_str();
    info.ulFlags = BIF_RETURNONLYFSDIRS | BIF_DONTGOBELOWDOMAIN | BIF_NEWDIALOGSTYLE;
    PIDLIST_ABSOLUTE item = ::SHBrowseForFolderW(&info);
    if (!item) return;
    wchar_t path[MAX_PATH] = {};
    if (::SHGetPathFromIDListW(item, path)) result = path;
    ::CoTaskMemFree(item);
  });
  return result;
}

namespace {
unsigned __stdcall StaThreadBody(void* argument) {
  const auto& work = *static_cast<const std::function<void()>*>(argument);
  HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  work();
  if (SUCCEEDED(com)) ::CoUninitialize();
  return 0;
}
}  // namespace

void RunOnStaThread(const std::function<void()>& work) {
  minilib::ScopedHandle thread(reinterpret_cast<HANDLE>(::_beginthreadex(
      nullptr, 0, StaThreadBody, const_cast<std::function<void()>*>(&work), 0, nullptr)));
  if (!thread) return;

  bool quit = false;
  WPARAM quitCode = 0;
  HANDLE handle = thread.Get();
  for (;;) {
    DWORD woken = ::MsgWaitForMultipleObjectsEx(1, &handle, INFINITE, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    if (woken == WAIT_OBJECT_0) break;
    if (woken != WAIT_OBJECT_0 + 1) {
      ::WaitForSingleObject(handle, INFINITE);
      break;
    }
    MSG msg;
    while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_QUIT) {
        quit = true;
        quitCode = msg.wParam;
        continue;
      }
      ::TranslateMessage(&msg);
      ::DispatchMessageW(&msg);
    }
  }
  if (quit) ::PostQuitMessage(static_cast<int>(quitCode));
}
