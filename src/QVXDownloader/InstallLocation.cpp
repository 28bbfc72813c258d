/*
 * Checks, makes and lets the user pick the install folder. A typed or picked path is first held to
 * a strict form (drive-rooted or \\server\share, plain-named parts, under MAX_PATH), then made as
 * a folder on a helper thread while the calling thread keeps pumping its messages, then refused if
 * it needs double-byte characters. RunOffThisThread is that helper-thread wait, and RunOnStaThread
 * adds a single-threaded COM apartment for the shell's folder dialog.
 */
#include "QVXDownloader/InstallLocation.h"

#include <process.h>
#include <shlobj.h>

#include <algorithm>
#include <string_view>

#include "QVXDownloader/utils.h"
#include "minilib/FileNames.h"
#include "minilib/ScopedHandle.h"

namespace {

// Every part of `rest` is a plain name; empty parts (doubled separators) address nothing of their own.
bool AllPartsPlain(std::wstring_view rest) {
  // SplitPath's parts include empty ones for doubled separators, e.g. "a\\b" gives "a", "", "b";
  // only non-empty parts are judged.
  for (auto part : minilib::SplitPath(rest))
    if (!part.empty() && !minilib::IsPlainName(part)) return false;
  return true;
}

// Only A to Z are folded, so the product-name search below ignores case for ASCII letters only.
std::wstring AsciiLower(std::wstring text) {
  for (auto& c : text) {
    if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
  }
  return text;
}

}  // namespace

bool IsInstallPathForm(const std::wstring& path) {
  // MAX_PATH counts the terminator, so at most 259 characters pass.
  if (path.size() >= MAX_PATH) return false;
  const std::wstring_view text = path;
  const wchar_t first = text.empty() ? L'\0' : text[0];
  const bool driveLetter = (first >= L'A' && first <= L'Z') || (first >= L'a' && first <= L'z');
  // For example "D:\Games" checks the part "Games", and "D:\" checks nothing and passes. "D:"
  // alone or "D:Games" fails here and then fails the network test.
  if (text.size() >= 3 && driveLetter && text[1] == L':' && minilib::IsPathSeparator(text[2]))
    return AllPartsPlain(text.substr(3));
  if (text.size() < 3 || text[0] != L'\\' || text[1] != L'\\') return false;
  // \\server\share: both named plainly, so "\\?\" and "\\.\" are not network paths.
  const std::wstring_view unc = text.substr(2);
  // For "\\server\share\Games", unc is "server\share\Games", serverEnd is 6 and rest is
  // "share\Games". A server with no separator after it is refused.
  const size_t serverEnd = unc.find_first_of(L"\\/");
  if (serverEnd == std::wstring_view::npos || !minilib::IsPlainName(unc.substr(0, serverEnd))) return false;
  const std::wstring_view rest = unc.substr(serverEnd + 1);
  const std::wstring_view share = rest.substr(0, rest.find_first_of(L"\\/"));
  return minilib::IsPlainName(share) && AllPartsPlain(rest);
}

bool MakeFolder(const std::wstring& path) {
  if (utils::IsDirectory(path)) return true;
  utils::CreateDirectoryTree(path);
  // Checked on the result: a file of that name makes the creation report an existing entry.
  return utils::IsDirectory(path);
}

bool CheckInstallPath(const std::wstring& path, const PathErrorBox& showError, const FolderMaker& makeFolder) {
  bool usable = false;
  // The form is checked on this thread; the folder is made only for a well-formed path. If the
  // helper thread cannot be started, `usable` stays false and the path is refused like a bad one.
  if (IsInstallPathForm(path)) RunOffThisThread([&] { usable = makeFolder(path); });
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
  // An empty path becomes "\" alone.
  if (path.empty() || path.back() != L'\\') path += L'\\';
  return path;
}

std::wstring InstallFolderFromPicked(const std::wstring& picked) {
  std::wstring folder = WithTrailingBackslash(picked);
  // The search is on the whole lowercased path, so the product name anywhere in it, even in a
  // parent folder, counts. "D:\Games" becomes "D:\Games\" plus the product folder and a backslash.
  if (AsciiLower(picked).find(L"lumidrome") == std::wstring::npos) folder += L"Lumidrome\\";
  return folder;
}

std::optional<std::wstring> BrowseForInstallFolder(const FolderPicker& pick, const PathCheck& check,
                                                   const PathErrorBox& showError) {
  for (;;) {
    std::optional<std::wstring> picked = pick();
    if (!picked) return std::nullopt;
    // `check` judges the picked folder; the appended product folder is judged only by length, just
    // below.
    if (!check(*picked)) continue;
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

// The dialog runs and its result is copied on the helper thread. `result` is safe to read here
// because RunOnStaThread returns only after that thread has ended.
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
    // The item list is freed whether or not it converts to a file-system path; a non-path pick
    // leaves result empty, as a cancel does.
    if (::SHGetPathFromIDListW(item, path)) result = path;
    ::CoTaskMemFree(item);
  });
  return result;
}

namespace {
// The argument is the caller's std::function, alive throughout because RunOffThisThread waits for
// the thread to end.
unsigned __stdcall ThreadBody(void* argument) {
  (*static_cast<const std::function<void()>*>(argument))();
  return 0;
}
}  // namespace

void RunOnStaThread(const std::function<void()>& work) {
  RunOffThisThread([&work] {
    HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    work();
    // Each successful CoInitializeEx, including S_FALSE, is balanced; a failed one is not.
    if (SUCCEEDED(com)) ::CoUninitialize();
  });
}

void RunOffThisThread(const std::function<void()>& work) {
  minilib::ScopedHandle thread(reinterpret_cast<HANDLE>(
      ::_beginthreadex(nullptr, 0, ThreadBody, const_cast<std::function<void()>*>(&work), 0, nullptr)));
  if (!thread) return;

  bool quit = false;
  WPARAM quitCode = 0;
  HANDLE handle = thread.Get();
  for (;;) {
    // MWMO_INPUTAVAILABLE wakes the wait even for messages already in the queue, so none sit
    // unhandled until the thread ends.
    DWORD woken = ::MsgWaitForMultipleObjectsEx(1, &handle, INFINITE, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    if (woken == WAIT_OBJECT_0) break;
    // A failed wait stops pumping and waits for the thread alone, so the function still returns
    // only after the work has ended.
    if (woken != WAIT_OBJECT_0 + 1) {
      ::WaitForSingleObject(handle, INFINITE);
      break;
    }
    MSG msg;
    while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      // WM_QUIT is held back rather than dispatched, so this loop keeps pumping until the thread
      // ends; it is posted again once the wait is over so the caller's own loop still sees it.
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
