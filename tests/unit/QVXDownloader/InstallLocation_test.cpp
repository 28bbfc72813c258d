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
    const wchar_t* box;  // nullptr: none
  } cases[] = {
      {base, true, nullptr},                                       // exists
      {base + L"new\\deeper\\Games", true, nullptr},               // created with its parents
      {base + L"a file", false, L"error_invalid_path"},            // a file, not a folder
      {base + L"a file\\below", false, L"error_invalid_path"},     // cannot be created
      {L"Games\\Lumidrome", false, L"error_invalid_path"},         // relative to wherever the program runs
      {L"", false, L"error_invalid_path"},
      {base + std::wstring(260, L'x'), false, L"error_invalid_path"},  // beyond the platform's limit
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
  EXPECT_TRUE(testfiles::Exists(base + L"new\\deeper\\Games"));
}

// Named for the double-byte ctest entry, which runs it again under a Chinese code page.
TEST(ContainsDbcsChar, CheckInstallPathRefusesDoubleByteFoldersAfterCreatingThem) {
  std::wstring path = testfiles::FreshFolder() + L"\u6E38\u620F";
  BoxRecorder boxes;
  bool accepted = CheckInstallPath(path, boxes.Box());
  EXPECT_TRUE(testfiles::Exists(path));
  CPINFO codePage = {};
  ::GetCPInfo(CP_ACP, &codePage);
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
  for (const auto& c : cases) EXPECT_EQ(InstallFolderFromPicked(c.picked), c.installFolder) << c.picked;
  EXPECT_EQ(WithTrailingBackslash(L"D:\\Games"), L"D:\\Games\\");
  EXPECT_EQ(WithTrailingBackslash(L"D:\\Games\\"), L"D:\\Games\\");
}

TEST(BrowseForInstallFolder, AsksAgainAfterARefusalUntilAcceptedOrCancelled) {
  std::wstring base = testfiles::FreshFolder();
  testfiles::WriteFile(base + L"a file", "x");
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
  auto folder = BrowseForInstallFolder(script({base + L"a file", base + L"Games"}, asked), boxes.Box());
  EXPECT_EQ(folder, base + L"Games\\Lumidrome\\");
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(boxes.shown, std::vector<std::wstring>{L"error_invalid_path"});

  asked = 0;
  BoxRecorder none;
  EXPECT_EQ(BrowseForInstallFolder(script({std::nullopt}, asked), none.Box()), std::nullopt);
  EXPECT_EQ(asked, 1);
  EXPECT_TRUE(none.shown.empty());

}

LRESULT CALLBACK CountingProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_APP) return 42;
  if (message == WM_APP + 1) {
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
