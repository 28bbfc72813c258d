/*
 * Tests StartAsDesktopUser. It starts the store program with a primary copy of the shell process's
 * token and falls back to starting it as the current process when any step of that path fails.
 * FakeUserStart replaces every platform call: it records the arguments, fails the one step named
 * in failAt, and hands out distinct event handles so a test can check that the handle one step
 * produced is the one the next step received. The expected chain is ShellWindow, WindowProcess,
 * OpenProcess, OpenToken, IsElevated, Duplicate, then Start with the copied token. Each way off
 * that chain logs exactly the one warning Warn builds and ends in a Start with a null token.
 */
#include "QVXDownloader/StoreStart.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "LogCapture.h"
#include "minilib/TextConv.h"

namespace {

const std::wstring kStore = L"C:\\Games\\Store\\Bazaarly.exe";
const std::wstring kStoreFolder = L"C:\\Games\\Store";
const std::wstring kParameters = L" -pkg com.p -apksupplyid 686 -displayname G ";
// A made-up window value. The fake only hands it out and compares it, and never passes it to the
// platform.
const HWND kShellWindow = reinterpret_cast<HWND>(static_cast<uintptr_t>(0x1234));
constexpr DWORD kShellProcessId = 4321;

// Stands in for the platform: hands out real (event) handles so that each can be told apart, fails
// the step it is told to, and records what each call was asked.
class FakeUserStart : public UserStartSystem {
 public:
  // Each call's name is compared against this in Called. Empty matches no call, so every step
  // succeeds. "StartWithToken" and "Start" are separate names so the token start and the fallback
  // start can be failed separately.
  std::string failAt;  // the call that fails with kError
  bool elevated = false;
  static constexpr DWORD kError = 1314;

  // Every call's name in order, including the one told to fail.
  std::vector<std::string> calls;
  // Raw values of the handles the fake created, kept so tests can compare them with what later
  // calls were given.
  HANDLE shellProcess = nullptr, shellToken = nullptr, userToken = nullptr;
  HWND windowAsked = nullptr;
  DWORD processIdAsked = 0, processAccess = 0, tokenAccess = 0, copyAccess = 0;
  HANDLE tokenProcessAsked = nullptr, elevationTokenAsked = nullptr, copiedToken = nullptr;
  SECURITY_IMPERSONATION_LEVEL level = SecurityAnonymous;
  TOKEN_TYPE type = TokenImpersonation;
  struct Started {
    utils::ProgramStart start;
    HANDLE token;
  };
  // Every Start call in order. After a failed token start it holds two entries, the second with a
  // null token.
  std::vector<Started> starts;

  HWND ShellWindow() override { return Called("ShellWindow") ? kShellWindow : nullptr; }
  DWORD WindowProcess(HWND window, DWORD& processId) override {
    windowAsked = window;
    processId = kShellProcessId;
    return Result("WindowProcess");
  }
  DWORD OpenProcess(DWORD processId, DWORD access, minilib::ScopedHandle& process) override {
    processIdAsked = processId;
    processAccess = access;
    return Made("OpenProcess", process, &shellProcess);
  }
  DWORD OpenToken(HANDLE process, DWORD access, minilib::ScopedHandle& token) override {
    tokenProcessAsked = process;
    tokenAccess = access;
    return Made("OpenToken", token, &shellToken);
  }
  DWORD IsElevated(HANDLE token, bool& isElevated) override {
    elevationTokenAsked = token;
    isElevated = elevated;
    return Result("IsElevated");
  }
  DWORD Duplicate(HANDLE token, DWORD access, SECURITY_IMPERSONATION_LEVEL asked, TOKEN_TYPE made,
                  minilib::ScopedHandle& copy) override {
    copiedToken = token;
    copyAccess = access;
    level = asked;
    type = made;
    return Made("Duplicate", copy, &userToken);
  }
  DWORD Start(const utils::ProgramStart& start, HANDLE token, minilib::ScopedHandle& process) override {
    starts.push_back({start, token});
    // A non-null token marks the start as the desktop user, a null one the fallback as this
    // process. The started process's handle is not kept.
    return Made(token ? "StartWithToken" : "Start", process, nullptr);
  }

 private:
  // Records the call, then returns false only when this is the step told to fail.
  bool Called(const std::string& name) {
    calls.push_back(name);
    return failAt != name;
  }
  DWORD Result(const std::string& name) { return Called(name) ? 0 : kError; }
  // On success gives the caller a new unnamed manual-reset event, owned by its ScopedHandle.
  // `kept` only copies the raw value for comparison and must never be used to close it.
  DWORD Made(const std::string& name, minilib::ScopedHandle& handle, HANDLE* kept) {
    if (!Called(name)) return kError;
    handle.Reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (kept) *kept = handle.Get();
    return 0;
  }
};

// The exact warning StartAsDesktopUser logs when it falls back. The tests compare whole log lines
// with it.
std::string Warn(const std::wstring& reason) {
  return "Warn start " + minilib::WideToUtf8(kStore) + " as the desktop's user: " + minilib::WideToUtf8(reason) +
         "; it is started as administrator";
}

// Checks the fields every start carries, with or without a token: the application path, the
// store's folder as the working folder, a normal window and no inherited handles.
void ExpectStart(const FakeUserStart::Started& started, const std::wstring& parameters, const std::string& what) {
  EXPECT_EQ(started.start.application, kStore) << what;
  // The quoted path and one blank come first, then the parameters exactly as given. kParameters
  // already starts with a blank, so two blanks follow the quote here.
  EXPECT_EQ(started.start.commandLine, L"\"" + kStore + L"\" " + parameters) << what;
  EXPECT_EQ(started.start.folder, kStoreFolder) << what;
  EXPECT_EQ(started.start.show, SW_SHOWNORMAL) << what;
  EXPECT_FALSE(started.start.inheritHandles) << what;
}

TEST(StartAsDesktopUser, StartsWithAPrimaryCopyOfTheShellsTokenInTheStoresFolder) {
  FakeUserStart system;
  std::vector<testlog::Line> lines;
  lines = testlog::Capture([&] { EXPECT_TRUE(StartAsDesktopUser(kStore, kParameters, kStoreFolder, system)); });
  // lines.front() is only evaluated when the expectation fails, that is, when lines is not empty.
  EXPECT_TRUE(lines.empty()) << lines.front().Joined();

  EXPECT_EQ(system.windowAsked, kShellWindow);
  EXPECT_EQ(system.processIdAsked, kShellProcessId);
  // The shell's process is opened with limited query access only, which is enough to open its
  // token.
  EXPECT_EQ(system.processAccess, static_cast<DWORD>(PROCESS_QUERY_LIMITED_INFORMATION));
  EXPECT_EQ(system.tokenProcessAsked, system.shellProcess);
  EXPECT_EQ(system.tokenAccess, static_cast<DWORD>(TOKEN_DUPLICATE | TOKEN_QUERY));
  EXPECT_EQ(system.elevationTokenAsked, system.shellToken);
  EXPECT_EQ(system.copiedToken, system.shellToken);
  // The copy asks for more rights than the shell's token was opened with, among them
  // TOKEN_ASSIGN_PRIMARY, which a token used to start a process needs.
  EXPECT_EQ(system.copyAccess, static_cast<DWORD>(TOKEN_QUERY | TOKEN_DUPLICATE | TOKEN_ASSIGN_PRIMARY |
                                                  TOKEN_ADJUST_DEFAULT | TOKEN_ADJUST_SESSIONID));
  // The copy is made at impersonation level and as a primary token, the kind a process can be
  // started with.
  EXPECT_EQ(system.level, SecurityImpersonation);
  EXPECT_EQ(system.type, TokenPrimary);
  ASSERT_EQ(system.starts.size(), 1u);
  EXPECT_EQ(system.starts[0].token, system.userToken) << "the primary copy, not the shell's own token";
  ExpectStart(system.starts[0], kParameters, "as the user");
}

TEST(StartAsDesktopUser, EachReasonToStartAsThisProcessIsLoggedThenItStartsSo) {
  // The quoted path and the one blank StartAsDesktopUser puts before the parameters.
  const std::wstring prefix = L"\"" + kStore + L"\" ";
  // The reason text below gives the limit as 1024. longest is 1024 minus the prefix, so parameters
  // of longest characters make a line of exactly 1024 characters, and one more makes 1025.
  const size_t longest = kMaxTokenStartCommandLine - prefix.size();  // the call's limit exactly
  const std::wstring error = L" failed. error code: 1314";
  struct Case {
    const char* what;
    std::string failAt;
    bool elevated;
    std::wstring parameters;
    std::wstring reason;  // empty: started as the user
  } cases[] = {
      {"no shell window (as under Wine)", "ShellWindow", false, kParameters, L"GetShellWindow found no shell window"},
      {"the window's process", "WindowProcess", false, kParameters, L"GetWindowThreadProcessId" + error},
      {"the shell's process", "OpenProcess", false, kParameters, L"OpenProcess" + error},
      {"the shell's token", "OpenToken", false, kParameters, L"OpenProcessToken" + error},
      {"the token's elevation", "IsElevated", false, kParameters, L"GetTokenInformation" + error},
      {"an elevated shell", "", true, kParameters, L"the shell's token is elevated (TokenElevation)"},
      {"the primary copy", "Duplicate", false, kParameters, L"DuplicateTokenEx" + error},
      {"the start with the token", "StartWithToken", false, kParameters, L"CreateProcessWithTokenW" + error},
      {"a command line one longer than the call takes", "", false, std::wstring(longest + 1, L'x'),
       L"the command line has 1025 characters, CreateProcessWithTokenW takes 1024"},
      {"a command line the call takes", "", false, std::wstring(longest, L'x'), L""},
  };
  // Each case gets a fresh fake, so its handles and records start empty.
  for (const auto& c : cases) {
    FakeUserStart system;
    system.failAt = c.failAt;
    system.elevated = c.elevated;
    const auto lines = testlog::Texts(
        testlog::Capture([&] { EXPECT_TRUE(StartAsDesktopUser(kStore, c.parameters, kStoreFolder, system)); }));
    // An empty reason means the whole user path must succeed with no log line at all.
    if (c.reason.empty()) {
      EXPECT_TRUE(lines.empty()) << c.what;
      ASSERT_EQ(system.starts.size(), 1u) << c.what;
      EXPECT_EQ(system.starts[0].token, system.userToken) << c.what;
    } else {
      EXPECT_EQ(lines, std::vector<std::string>{Warn(c.reason)}) << c.what;
      ASSERT_FALSE(system.starts.empty()) << c.what;
      EXPECT_EQ(system.starts.back().token, nullptr) << c.what << ": the last start is as this process";
      // Only a failed token start leaves two starts: the attempt and the fallback. Every earlier
      // failure, the elevated shell and the overlong command line go straight to the fallback.
      EXPECT_EQ(system.starts.size(), c.failAt == "StartWithToken" ? 2u : 1u) << c.what;
    }
    // The fallback passes the same application, command line and folder as the token start would.
    ExpectStart(system.starts.back(), c.parameters, c.what);
  }
}

// An elevated shell ends the user path before any start. The fallback then fails too, so the
// function returns false after its single, tokenless start.
TEST(StartAsDesktopUser, FalseWhenItCannotStartAtAll) {
  FakeUserStart system;
  system.failAt = "Start";
  system.elevated = true;
  EXPECT_FALSE(StartAsDesktopUser(kStore, kParameters, kStoreFolder, system));
  ASSERT_EQ(system.starts.size(), 1u);
  EXPECT_EQ(system.starts[0].token, nullptr);
}

}  // namespace
