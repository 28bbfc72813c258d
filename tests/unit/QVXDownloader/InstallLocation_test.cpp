/*
 * Tests which install paths are accepted, where the install folder ends up, how the folder picker
 * loops, and that slow work runs off the caller's thread. CheckInstallPath first refuses paths of
 * a bad form. It then makes the folder, possibly through a given maker, on a thread other than the
 * caller's, and reports a refusal by calling a box callback with a text id. BoxRecorder collects
 * those ids. RunOnStaThread runs work in a single-threaded apartment while the caller keeps
 * handling its window messages.
 */
#include "QVXDownloader/InstallLocation.h"

#include <gtest/gtest.h>
#include <objbase.h>

#include <deque>
#include <vector>

#include "QVXDownloader/TestFiles.h"

namespace {

// The error boxes a check would have shown, by text id.
struct BoxRecorder {
  std::vector<std::wstring> shown;
  // Each call records the id it is given. The lambda captures this, so the recorder must outlive
  // the check that uses its box.
  PathErrorBox Box() {
    return [this](const wchar_t* id) { shown.push_back(id); };
  }
};

TEST(CheckInstallPath, Table) {
  std::wstring base = testfiles::FreshFolder();
  testfiles::WriteFile(base + L"a file", "x");
  struct Case {
    std::wstring path;
    bool accepted;
    // When a box is expected, it must be the only box shown.
    const wchar_t* box;  // nullptr: none
  } cases[] = {
      {base, true, nullptr},                                       // exists
      {base + L"new\\deeper\\Games", true, nullptr},               // created with its parents
      {base + L"a file", false, L"error_invalid_path"},            // a file, not a folder
      {base + L"a file\\below", false, L"error_invalid_path"},     // cannot be created
      {L"Games\\Lumidrome", false, L"error_invalid_path"},         // relative to wherever the program runs
      {L"", false, L"error_invalid_path"},
      {base + std::wstring(260, L'x'), false, L"error_invalid_path"},  // beyond the platform's limit
      {L"\\\\?\\" + base + L"device", false, L"error_invalid_path"},      // the device forms
      {L"\\\\.\\" + base + L"device", false, L"error_invalid_path"},
      {base + L"NUL", false, L"error_invalid_path"},
  };
  for (const auto& c : cases) {
    BoxRecorder boxes;
    EXPECT_EQ(CheckInstallPath(c.path, boxes.Box()), c.accepted) << c.path;
    if (c.box) {
      EXPECT_EQ(boxes.shown, std::vector<std::wstring>{c.box}) << c.path;
    } else {
      EXPECT_TRUE(boxes.shown.empty()) << c.path;
    }
  }
  // Checks that the accepted case really made its folders.
  EXPECT_TRUE(testfiles::Exists(base + L"new\\deeper\\Games"));
  // Checks that the refused device forms made nothing at the plain path they point to.
  EXPECT_FALSE(testfiles::Exists(base + L"device"));
}

TEST(IsInstallPathForm, DriveRootedOrNetworkPathsOfPlainNames) {
  struct Case {
    std::wstring path;
    bool accepted;
  } cases[] = {
      {L"D:\\Games", true},
      {L"d:\\Games\\Lumidrome\\", true},
      {L"E:\\", true},
      {L"D:/Games/Lumidrome", true},
      {L"D:\\Games\\\\Lumidrome", true},  // a doubled separator names nothing of its own
      {L"D:\\My Games\\\u6E38\u620F", true},
      {L"\\\\server\\share", true},
      {L"\\\\server\\share\\Games\\", true},
      {L"\\\\10.0.0.2\\share$\\Games", true},
      {L"\\\\?\\D:\\Games", false},
      {L"\\\\.\\D:\\Games", false},
      {L"\\\\?\\UNC\\server\\share", false},
      {L"\\\\.\\pipe\\x", false},
      {L"\\\\server", false},
      {L"\\\\server\\", false},
      {L"\\\\\\server\\share", false},
      {L"//server/share", false},
      {L"\\??\\D:\\Games", false},
      {L"D:Games", false},
      {L"Games", false},
      {L"\\Games", false},
      {L"", false},
      {L"1:\\Games", false},
      {L"D:\\Games\\NUL", false},
      {L"D:\\con.txt\\Games", false},
      {L"D:\\Games\\COM1", false},
      {L"D:\\Games.\\x", false},
      {L"D:\\Games \\x", false},
      {L"D:\\Games\\..\\Windows", false},
      {L"D:\\Games\\.\\x", false},
      {L"D:\\Games:stream", false},
      {L"D:\\Ga*es", false},
      {L"\\\\server\\share\\..\\other", false},
      {L"D:\\" + std::wstring(257, L'x'), false},  // 260 characters: beyond the platform's limit
  };
  for (const auto& c : cases) EXPECT_EQ(IsInstallPathForm(c.path), c.accepted) << testing::PrintToString(c.path);
}

LRESULT CALLBACK AnsweringProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_APP) return 42;
  return ::DefWindowProcW(window, message, wParam, lParam);
}

TEST(CheckInstallPath, MakesTheFolderOffTheWindowThreadWhichKeepsAnswering) {
  WNDCLASSW wc = {};
  wc.lpfnWndProc = AnsweringProc;
  wc.hInstance = ::GetModuleHandleW(nullptr);
  wc.lpszClassName = L"qvx_path_check_test";
  ::RegisterClassW(&wc);
  HWND window = ::CreateWindowW(wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
  ASSERT_TRUE(window);

  // A folder maker as slow as an unreachable server: it ends only once the window has answered it.
  DWORD makerThread = 0;
  DWORD_PTR answer = 0;
  // The maker blocks until the window answers, for at most 10 s. If the caller waited without
  // pumping messages, the send would time out and return 0, and the folder would count as not
  // made.
  auto slowServer = [&](const std::wstring&) {
    makerThread = ::GetCurrentThreadId();
    return ::SendMessageTimeoutW(window, WM_APP, 0, 0, SMTO_BLOCK, 10000, &answer) != 0;
  };
  BoxRecorder boxes;
  EXPECT_TRUE(CheckInstallPath(L"\\\\server\\share\\Games", boxes.Box(), slowServer));
  EXPECT_NE(makerThread, 0u);
  // The maker must run on a thread other than the test thread that owns the window.
  EXPECT_NE(makerThread, ::GetCurrentThreadId());
  // An answer of 42 proves the window procedure ran while the check was waiting.
  EXPECT_EQ(answer, 42u);
  EXPECT_TRUE(boxes.shown.empty());

  // A path of a refused form never reaches the maker.
  makerThread = 0;
  EXPECT_FALSE(CheckInstallPath(L"\\\\?\\D:\\Games", boxes.Box(), slowServer));
  EXPECT_EQ(makerThread, 0u);
  EXPECT_EQ(boxes.shown, std::vector<std::wstring>{L"error_invalid_path"});
  ::DestroyWindow(window);
}

// Named for the double-byte ctest entry, which runs it again under a Chinese code page.
TEST(ContainsDbcsChar, CheckInstallPathRefusesDoubleByteFoldersAfterCreatingThem) {
  // The folder is made before the characters are checked, so it exists whichever way the check
  // ends.
  std::wstring path = testfiles::FreshFolder() + L"\u6E38\u620F";
  BoxRecorder boxes;
  bool accepted = CheckInstallPath(path, boxes.Box());
  EXPECT_TRUE(testfiles::Exists(path));
  CPINFO codePage = {};
  ::GetCPInfo(CP_ACP, &codePage);
  // A code page whose characters can take more than one byte is what refuses these folders.
  if (codePage.MaxCharSize > 1) {
    EXPECT_FALSE(accepted);
    EXPECT_EQ(boxes.shown, std::vector<std::wstring>{L"error_invalid_character"});
  } else {
    // A single-byte code page never refuses: the characters become its default character.
    EXPECT_TRUE(accepted);
    EXPECT_TRUE(boxes.shown.empty());
  }
}

TEST(InstallFolder, BackslashAndProductFolder) {
  struct Case {
    const wchar_t* picked;
    const wchar_t* installFolder;
  } cases[] = {
      {L"D:\\Games", L"D:\\Games\\Lumidrome\\"},
      {L"D:\\Games\\", L"D:\\Games\\Lumidrome\\"},
      {L"D:\\LUMIDROME", L"D:\\LUMIDROME\\"},  // already the product folder, any case
      {L"D:\\my lumidrome games", L"D:\\my lumidrome games\\"},
      {L"E:\\", L"E:\\Lumidrome\\"},
  };
  // The product folder is added unless the picked path already contains its name in any case, as
  // "my lumidrome games" shows. Only a trailing backslash is ever added otherwise.
  for (const auto& c : cases) EXPECT_EQ(InstallFolderFromPicked(c.picked), c.installFolder) << c.picked;
  EXPECT_EQ(WithTrailingBackslash(L"D:\\Games"), L"D:\\Games\\");
  EXPECT_EQ(WithTrailingBackslash(L"D:\\Games\\"), L"D:\\Games\\");
}

TEST(BrowseForInstallFolder, AsksAgainAfterARefusalUntilAcceptedOrCancelled) {
  std::wstring base = testfiles::FreshFolder();
  testfiles::WriteFile(base + L"a file", "x");
  // Returns the scripted answers in order and counts the calls. nullopt stands for the user
  // cancelling.
  auto script = [](std::deque<std::optional<std::wstring>> answers, int& asked) {
    return [answers, &asked]() mutable {
      ++asked;
      auto answer = answers.front();
      answers.pop_front();
      return answer;
    };
  };

  int asked = 0;
  BoxRecorder boxes;
  auto check = [&boxes](const std::wstring& path) { return CheckInstallPath(path, boxes.Box()); };
  // The first answer, a file, is refused with one box; the second is accepted and gets the product
  // folder added.
  auto folder = BrowseForInstallFolder(script({base + L"a file", base + L"Games"}, asked), check, boxes.Box());
  EXPECT_EQ(folder, base + L"Games\\Lumidrome\\");
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(boxes.shown, std::vector<std::wstring>{L"error_invalid_path"});

  asked = 0;
  BoxRecorder none;
  auto checkNone = [&none](const std::wstring& path) { return CheckInstallPath(path, none.Box()); };
  // Cancelling ends the loop at once, with no result and no box.
  EXPECT_EQ(BrowseForInstallFolder(script({std::nullopt}, asked), checkNone, none.Box()), std::nullopt);
  EXPECT_EQ(asked, 1);
  EXPECT_TRUE(none.shown.empty());

}

LRESULT CALLBACK CountingProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_APP) return 42;
  if (message == WM_APP + 1) {
    // GWLP_USERDATA holds a pointer to the test's counter, which each posted WM_APP + 1
    // increments.
    ++*reinterpret_cast<int*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    return 0;
  }
  return ::DefWindowProcW(window, message, wParam, lParam);
}

TEST(RunOnStaThread, RunsInASingleThreadedApartmentWhileTheCallerKeepsItsWindowsAlive) {
  ::CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  WNDCLASSW wc = {};
  wc.lpfnWndProc = CountingProc;
  wc.hInstance = ::GetModuleHandleW(nullptr);
  wc.lpszClassName = L"qvx_sta_test";
  ::RegisterClassW(&wc);
  HWND window = ::CreateWindowW(L"qvx_sta_test", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
  ASSERT_TRUE(window);
  int posted = 0;
  ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&posted));

  APTTYPE type = APTTYPE_MTA;
  APTTYPEQUALIFIER qualifier;
  DWORD_PTR answer = 0;
  LRESULT sent = 0;
  // The send and the post both reach the caller's window only if RunOnStaThread dispatches the
  // caller's messages while it waits.
  RunOnStaThread([&] {
    ::CoGetApartmentType(&type, &qualifier);
    // A call into the caller's window returns only when the caller dispatches it.
    sent = ::SendMessageTimeoutW(window, WM_APP, 0, 0, SMTO_BLOCK, 5000, &answer);
    ::PostMessageW(window, WM_APP + 1, 0, 0);
    ::Sleep(200);
  });
  // The first single-threaded apartment of a process is its main one.
  EXPECT_TRUE(type == APTTYPE_STA || type == APTTYPE_MAINSTA) << type;
  EXPECT_NE(sent, 0);
  EXPECT_EQ(answer, 42u);
  // A count of exactly one shows that the posted message was dispatched once before RunOnStaThread
  // returned.
  EXPECT_EQ(posted, 1);

  // A quit request that arrives meanwhile is kept for the caller's own loop.
  RunOnStaThread([&] { ::PostThreadMessageW(::GetWindowThreadProcessId(window, nullptr), WM_QUIT, 7, 0); ::Sleep(200); });
  MSG msg;
  ASSERT_TRUE(::PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
  EXPECT_EQ(msg.wParam, 7u);

  ::DestroyWindow(window);
  ::CoUninitialize();
}

}  // namespace
