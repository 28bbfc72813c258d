// What a screen reader finds in a real toolkit window built from the embedded skin: the tree in
// every view, in English and in Chinese, through the platform's own entry point
// (AccessibleObjectFromWindow, which sends the window WM_GETOBJECT), and the events a view change,
// a progress step and a new error text raise.
#include <windows.h>
#include <oleacc.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "../QVXDownloader/LogCapture.h"
#include "minilib/ComPtr.h"
#include "ui/Accessible.h"
#include "ui/Resources.h"
#include "ui/Window.h"

namespace {

using minilib::ComPtr;

const wchar_t* const kViews[] = {L"start", L"custom_install", L"installing", L"error", L"complete"};

class SkinWindow : public ui::WindowBase {
 public:
  std::vector<std::wstring> clicks;  // the senders' names, in order
  int callsTaken = 0;                // reader calls the window's procedure was handed

 protected:
  std::wstring GetSkinFile() const override { return L"qvxdownloader.xml"; }
  const wchar_t* GetWindowClassName() const override { return L"QvxAccessibleTest"; }
  void Notify(ui::Notification& notification) override {
    if (notification.type == L"click") clicks.push_back(notification.SenderName());
    ui::WindowBase::Notify(notification);
  }
  LRESULT HandleCustomMessage(UINT message, WPARAM, LPARAM, bool& handled) override {
    if (message == ui::kAccessibleCallMessage) ++callsTaken;
    handled = false;
    return 0;
  }
};

void LoadSkin(const std::wstring& language) {
  ui::ResetResources();
  HRSRC info = ::FindResourceW(nullptr, MAKEINTRESOURCEW(133), L"ZIPRES");
  ASSERT_NE(info, nullptr);
  HGLOBAL data = ::LoadResource(nullptr, info);
  ASSERT_TRUE(ui::SetResourceZip(::LockResource(data), ::SizeofResource(nullptr, info)));
  std::vector<uint8_t> locale;
  ASSERT_TRUE(ui::ReadResource(L"locale/" + language + L".xml", locale));
  ASSERT_TRUE(ui::Texts().LoadFromXml(locale.data(), locale.size()));
}

std::wstring T(const wchar_t* id) { return ui::Texts().Lookup(id); }

void ShowView(SkinWindow& window, const std::wstring& view) {
  for (const wchar_t* name : kViews) window.FindControl(name)->SetVisible(view == name);
}

// One child as a reader sees it.
struct Seen {
  LONG role = 0;
  std::wstring name;
  std::wstring value;
  LONG state = 0;
  LONG childId = 0;  // 0 for a child that is an object of its own (the edit box)
};

std::wstring Text(BSTR text) {
  std::wstring out = text ? std::wstring(text, ::SysStringLen(text)) : std::wstring();
  ::SysFreeString(text);
  return out;
}

Seen Describe(IAccessible* object, LONG childId) {
  Seen seen;
  seen.childId = childId;
  VARIANT self{};
  self.vt = VT_I4;
  self.lVal = childId;
  VARIANT v{};
  if (SUCCEEDED(object->get_accRole(self, &v)) && v.vt == VT_I4) seen.role = v.lVal;
  if (SUCCEEDED(object->get_accState(self, &v)) && v.vt == VT_I4) seen.state = v.lVal;
  BSTR text = nullptr;
  if (object->get_accName(self, &text) == S_OK) seen.name = Text(text);
  text = nullptr;
  if (object->get_accValue(self, &text) == S_OK) seen.value = Text(text);
  return seen;
}

ComPtr<IAccessible> WindowObject(HWND hwnd) {
  ComPtr<IAccessible> object;
  EXPECT_EQ(::AccessibleObjectFromWindow(hwnd, OBJID_CLIENT, IID_IAccessible, object.ReceiveVoid()), S_OK);
  return object;
}

std::vector<Seen> Walk(IAccessible* window) {
  LONG count = 0;
  EXPECT_EQ(window->get_accChildCount(&count), S_OK);
  std::vector<VARIANT> children(static_cast<size_t>(count));
  LONG got = 0;
  EXPECT_EQ(::AccessibleChildren(window, 0, count, children.data(), &got), S_OK);
  EXPECT_EQ(got, count);
  std::vector<Seen> seen;
  for (LONG i = 0; i < got; ++i) {
    VARIANT& child = children[static_cast<size_t>(i)];
    if (child.vt == VT_DISPATCH) {
      ComPtr<IAccessible> own;
      EXPECT_EQ(child.pdispVal->QueryInterface(IID_IAccessible, own.ReceiveVoid()), S_OK);
      child.pdispVal->Release();
      if (own) seen.push_back(Describe(own.Get(), CHILDID_SELF));
      if (!seen.empty()) seen.back().childId = 0;
    } else {
      EXPECT_EQ(child.vt, VT_I4);
      seen.push_back(Describe(window, child.lVal));
    }
  }
  return seen;
}

// Expected children: role, name, a state bit that must be set, and one that must not.
struct Expected {
  LONG role;
  std::wstring name;
  LONG set = 0;
  LONG clear = 0;
  std::wstring value;
};

std::vector<Expected> ExpectedView(const std::wstring& view, const std::wstring& title) {
  std::vector<Expected> header = {{ROLE_SYSTEM_STATICTEXT, title, STATE_SYSTEM_READONLY},
                                  {ROLE_SYSTEM_PUSHBUTTON, T(L"wnd_minimize"), STATE_SYSTEM_FOCUSABLE},
                                  {ROLE_SYSTEM_PUSHBUTTON, T(L"wnd_close"), STATE_SYSTEM_FOCUSABLE}};
  std::vector<Expected> own;
  if (view == L"start")
    own = {{ROLE_SYSTEM_PUSHBUTTON, T(L"wnd_install"), STATE_SYSTEM_DEFAULT, STATE_SYSTEM_UNAVAILABLE},
           {ROLE_SYSTEM_PUSHBUTTON, T(L"wnd_custom_install"), STATE_SYSTEM_FOCUSABLE, STATE_SYSTEM_DEFAULT}};
  if (view == L"custom_install")
    own = {{ROLE_SYSTEM_STATICTEXT, T(L"wnd_install_path"), STATE_SYSTEM_READONLY},
           {ROLE_SYSTEM_TEXT, L"", 0, 0, L"C:\\Games\\"},  // the platform's own edit box
           {ROLE_SYSTEM_PUSHBUTTON, T(L"wnd_browser"), STATE_SYSTEM_FOCUSABLE},
           {ROLE_SYSTEM_PUSHBUTTON, T(L"wnd_install"), STATE_SYSTEM_DEFAULT}};
  if (view == L"installing")
    own = {{ROLE_SYSTEM_PROGRESSBAR, L"", STATE_SYSTEM_READONLY, 0, L"0%"},
           {ROLE_SYSTEM_STATICTEXT, T(L"wnd_installing_status"), STATE_SYSTEM_READONLY}};
  if (view == L"error") own = {{ROLE_SYSTEM_STATICTEXT, T(L"error_common"), STATE_SYSTEM_READONLY}};
  if (view == L"complete")
    own = {{ROLE_SYSTEM_PUSHBUTTON, T(L"wnd_complete"), STATE_SYSTEM_DEFAULT},
           {ROLE_SYSTEM_CHECKBUTTON, T(L"wnd_add_icon"), STATE_SYSTEM_CHECKED | STATE_SYSTEM_FOCUSABLE},
           {ROLE_SYSTEM_STATICTEXT, T(L"wnd_add_icon"), STATE_SYSTEM_READONLY}};
  header.insert(header.end(), own.begin(), own.end());
  return header;
}

void PumpUntil(const std::function<bool()>& done) {
  // The events come as messages to this thread; the deadline only ends a failing test.
  const DWORD deadline = ::GetTickCount() + 5000;
  while (!done() && ::GetTickCount() < deadline) {
    ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
    MSG msg;
    while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      ::TranslateMessage(&msg);
      ::DispatchMessageW(&msg);
    }
  }
}

// Runs what is already waiting in this thread's queue (the posted presses), nothing later.
void RunQueued() {
  MSG msg;
  while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    ::TranslateMessage(&msg);
    ::DispatchMessageW(&msg);
  }
}

struct Event {
  DWORD event;
  LONG child;
};
std::vector<Event> g_events;
HWND g_watched = nullptr;

void CALLBACK OnEvent(HWINEVENTHOOK, DWORD event, HWND hwnd, LONG object, LONG child, DWORD, DWORD) {
  if (hwnd == g_watched && object == OBJID_CLIENT) g_events.push_back(Event{event, child});
}

bool Received(DWORD event, LONG child) {
  for (const Event& e : g_events)
    if (e.event == event && e.child == child) return true;
  return false;
}

class Accessible : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(SUCCEEDED(::CoInitializeEx(nullptr, COINIT_MULTITHREADED))); }
  void TearDown() override {
    ui::ResetResources();
    ::CoUninitialize();
  }

  // A window of the skin in `language`, with the texts the program would give it.
  void Open(const std::wstring& language) {
    LoadSkin(language);
    window_ = std::make_unique<SkinWindow>();
    ASSERT_NE(window_->Create(nullptr, L"Accessible test", WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN, 0),
              nullptr)
        << testing::PrintToString(window_->CreateFailure());
    window_->ShowWindow();
    window_->FindControl(L"title_label")->SetText(L"Orbitale " + language);
    window_->FindControl(L"install_path_edit")->SetText(L"C:\\Games\\");
    window_->FindControl(L"error_text")->SetText(T(L"error_common"));
  }

  // An English window on `view`, and its object as a reader gets it.
  ComPtr<IAccessible> OpenOn(const std::wstring& view) {
    Open(L"en");
    if (HasFatalFailure()) return {};
    ShowView(*window_, view);
    return WindowObject(window_->GetHWND());
  }

  std::unique_ptr<SkinWindow> window_;
};

TEST_F(Accessible, EveryViewShowsItsControlsWithRoleNameAndStateInEnglishAndChinese) {
  for (const wchar_t* language : {L"en", L"zh_CN"}) {
    SCOPED_TRACE(testing::PrintToString(std::wstring(language)));
    Open(language);
    ComPtr<IAccessible> object = WindowObject(window_->GetHWND());
    ASSERT_TRUE(object);
    for (const wchar_t* view : kViews) {
      SCOPED_TRACE(testing::PrintToString(std::wstring(view)));
      ShowView(*window_, view);
      const std::vector<Seen> seen = Walk(object.Get());
      const std::vector<Expected> expected = ExpectedView(view, L"Orbitale " + std::wstring(language));
      ASSERT_EQ(seen.size(), expected.size());
      for (size_t i = 0; i < seen.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(seen[i].role, expected[i].role);
        if (expected[i].role != ROLE_SYSTEM_TEXT) {
          EXPECT_EQ(seen[i].name, expected[i].name);
        }
        EXPECT_EQ(seen[i].state & expected[i].set, expected[i].set);
        EXPECT_EQ(seen[i].state & expected[i].clear, 0);
        EXPECT_EQ(seen[i].state & STATE_SYSTEM_INVISIBLE, 0);
        if (!expected[i].value.empty()) {
          EXPECT_EQ(seen[i].value, expected[i].value);
        }
      }
    }
    // The names are the window's language, not ids or English: the picture buttons of the header
    // included, which have no text of their own.
    const bool english = std::wstring(language) == L"en";
    ShowView(*window_, L"start");
    const std::vector<Seen> seen = Walk(object.Get());
    ASSERT_GE(seen.size(), 4u);
    EXPECT_EQ(seen[1].name, english ? L"Minimize" : L"\u6700\u5c0f\u5316");
    EXPECT_EQ(seen[2].name, english ? L"Close" : L"\u5173\u95ed");
    EXPECT_EQ(seen[3].name, english ? L"Install" : L"\u5b89\u88c5");
  }
}

TEST_F(Accessible, APressAndTheOptionAnswerTheirDefaultActions) {
  ComPtr<IAccessible> object = OpenOn(L"complete");
  ASSERT_TRUE(object);
  const std::vector<Seen> seen = Walk(object.Get());
  ASSERT_GE(seen.size(), 5u);
  VARIANT button{}, option{};
  button.vt = option.vt = VT_I4;
  button.lVal = seen[3].childId;
  option.lVal = seen[4].childId;
  BSTR action = nullptr;
  ASSERT_EQ(object->get_accDefaultAction(button, &action), S_OK);
  EXPECT_EQ(Text(action), L"press");
  // The option toggles from the reader as from a click, and says so.
  g_watched = window_->GetHWND();
  g_events.clear();
  HWINEVENTHOOK hook = ::SetWinEventHook(EVENT_OBJECT_STATECHANGE, EVENT_OBJECT_STATECHANGE, nullptr, OnEvent,
                                         ::GetCurrentProcessId(), 0, WINEVENT_OUTOFCONTEXT);
  ASSERT_NE(hook, nullptr);
  ASSERT_EQ(object->accDoDefaultAction(option), S_OK);
  PumpUntil([&] { return Received(EVENT_OBJECT_STATECHANGE, option.lVal); });
  ::UnhookWinEvent(hook);
  EXPECT_TRUE(Received(EVENT_OBJECT_STATECHANGE, option.lVal));
  EXPECT_EQ(Describe(object.Get(), option.lVal).state & STATE_SYSTEM_CHECKED, 0);
}

TEST_F(Accessible, AViewChangeAProgressStepAndTheErrorTextRaiseTheirEvents) {
  ComPtr<IAccessible> object = OpenOn(L"start");
  ASSERT_TRUE(object);
  const LONG installId = Walk(object.Get())[3].childId;
  ShowView(*window_, L"installing");
  const LONG progressId = Walk(object.Get())[3].childId;
  ShowView(*window_, L"error");
  const LONG errorId = Walk(object.Get())[3].childId;
  ShowView(*window_, L"start");

  g_watched = window_->GetHWND();
  g_events.clear();
  HWINEVENTHOOK hook = ::SetWinEventHook(EVENT_OBJECT_SHOW, EVENT_OBJECT_VALUECHANGE, nullptr, OnEvent,
                                         ::GetCurrentProcessId(), 0, WINEVENT_OUTOFCONTEXT);
  ASSERT_NE(hook, nullptr);
  ShowView(*window_, L"installing");
  window_->FindControlAs<ui::Progress>(L"installing_progress")->SetValue(42);
  window_->FindControl(L"error_text")->SetText(T(L"error_http_download"));
  PumpUntil([&] {
    return Received(EVENT_OBJECT_HIDE, installId) && Received(EVENT_OBJECT_SHOW, progressId) &&
           Received(EVENT_OBJECT_VALUECHANGE, progressId) && Received(EVENT_OBJECT_NAMECHANGE, errorId);
  });
  ::UnhookWinEvent(hook);
  EXPECT_TRUE(Received(EVENT_OBJECT_HIDE, installId));
  EXPECT_TRUE(Received(EVENT_OBJECT_SHOW, progressId));
  EXPECT_TRUE(Received(EVENT_OBJECT_VALUECHANGE, progressId));
  EXPECT_TRUE(Received(EVENT_OBJECT_NAMECHANGE, errorId));
  EXPECT_FALSE(Received(EVENT_OBJECT_SHOW, installId));
  EXPECT_EQ(Describe(object.Get(), progressId).value, L"42%");
  EXPECT_EQ(Describe(object.Get(), errorId).name, T(L"error_http_download"));
}

TEST_F(Accessible, AnObjectKeptAfterItsWindowIsGoneAnswersDisconnected) {
  ComPtr<IAccessible> object;
  {
    SkinWindow window;
    LoadSkin(L"en");
    ASSERT_NE(window.Create(nullptr, L"Accessible test", WS_POPUP, 0), nullptr);
    object = WindowObject(window.GetHWND());
    ASSERT_TRUE(object);
    LONG count = 0;
    EXPECT_EQ(object->get_accChildCount(&count), S_OK);
    EXPECT_GT(count, 0);
  }
  LONG count = -1;
  EXPECT_EQ(object->get_accChildCount(&count), RPC_E_DISCONNECTED);
  EXPECT_EQ(count, 0);
  VARIANT self{};
  self.vt = VT_I4;
  self.lVal = CHILDID_SELF;
  BSTR name = reinterpret_cast<BSTR>(&count);  // whatever the reader's variable held before
  EXPECT_EQ(object->get_accName(self, &name), RPC_E_DISCONNECTED);
  EXPECT_EQ(name, nullptr);
}

TEST_F(Accessible, ANameAskedForAChildThatIsNotThereIsEmpty) {
  ComPtr<IAccessible> object = OpenOn(L"start");
  ASSERT_TRUE(object);
  VARIANT nowhere{};
  nowhere.vt = VT_I4;
  nowhere.lVal = 999;
  LONG before = 0;
  BSTR name = reinterpret_cast<BSTR>(&before);  // whatever the reader's variable held before
  EXPECT_EQ(object->get_accName(nowhere, &name), E_INVALIDARG);
  EXPECT_EQ(name, nullptr);
}

// A disabled window (a question box over it, the install folder being made) takes no press from a
// reader: neither one asked for while it is disabled nor one whose turn comes after it was.
TEST_F(Accessible, ADisabledWindowIsUnavailableAndTakesNoPress) {
  struct Case {
    const char* what;
    bool disabledFirst;  // before the reader asks
    bool disabledLater;  // after the press was taken, before it runs
    HRESULT answer;
    bool pressed;
  };
  const Case cases[] = {
      {"enabled", false, false, S_OK, true},
      {"disabled before the press", true, false, E_FAIL, false},
      {"disabled once the press was taken", false, true, S_OK, false},
  };
  ComPtr<IAccessible> object = OpenOn(L"start");
  ASSERT_TRUE(object);
  const HWND hwnd = window_->GetHWND();
  const std::vector<Seen> seen = Walk(object.Get());
  ASSERT_GE(seen.size(), 4u);
  ASSERT_EQ(seen[3].name, T(L"wnd_install"));
  VARIANT install{}, self{};
  install.vt = self.vt = VT_I4;
  install.lVal = seen[3].childId;
  self.lVal = CHILDID_SELF;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ::EnableWindow(hwnd, TRUE);
    RunQueued();
    window_->clicks.clear();
    ::EnableWindow(hwnd, c.disabledFirst ? FALSE : TRUE);
    const bool unavailable = c.disabledFirst;
    EXPECT_EQ((Describe(object.Get(), CHILDID_SELF).state & STATE_SYSTEM_UNAVAILABLE) != 0, unavailable);
    EXPECT_EQ((Describe(object.Get(), install.lVal).state & STATE_SYSTEM_UNAVAILABLE) != 0, unavailable);
    EXPECT_EQ(object->accDoDefaultAction(install), c.answer);
    if (c.disabledLater) ::EnableWindow(hwnd, FALSE);
    RunQueued();
    EXPECT_EQ(window_->clicks, c.pressed ? std::vector<std::wstring>{L"install_btn"} : std::vector<std::wstring>{});
  }
  ::EnableWindow(hwnd, TRUE);
}

// A reader's call from a thread of its own: a call the window has begun is waited for to its end,
// however long (it writes into the reader's frame); one the window did not take in time never runs.
TEST_F(Accessible, AReadersCallIsWaitedForOnceBegunAndNeverRunsOnceGivenUp) {
  using namespace std::chrono_literals;
  SkinWindow window;
  LoadSkin(L"en");
  ASSERT_NE(window.Create(nullptr, L"Accessible test", WS_POPUP, 0), nullptr);
  const HWND hwnd = window.GetHWND();

  std::atomic<bool> bodyEnded{false};
  int written = 0;
  std::future<std::pair<HRESULT, bool>> begun = std::async(std::launch::async, [&] {
    const HRESULT hr = ui::CallOnWindowThread(
        hwnd,
        [&]() -> HRESULT {
          ::Sleep(300);  // taken at once, ended well past the reader's bound
          written = 7;
          bodyEnded = true;
          return S_OK;
        },
        50);
    return std::make_pair(hr, bodyEnded.load());
  });
  PumpUntil([&] { return begun.wait_for(0ms) == std::future_status::ready; });
  const auto [hr, endedFirst] = begun.get();
  EXPECT_EQ(hr, S_OK);
  EXPECT_TRUE(endedFirst) << "the reader went on while its call was still running";
  EXPECT_EQ(written, 7);

  // This thread does not look at its messages while the reader waits: the call is not taken in
  // time, and the window leaves it when it gets to it later.
  std::atomic<bool> lateRan{false};
  std::future<HRESULT> late = std::async(std::launch::async, [&] {
    return ui::CallOnWindowThread(hwnd, [&]() -> HRESULT { return lateRan = true, S_OK; }, 50);
  });
  EXPECT_EQ(late.get(), RPC_E_DISCONNECTED);
  const DWORD until = ::GetTickCount() + 200;
  PumpUntil([&] { return ::GetTickCount() > until; });
  EXPECT_FALSE(lateRan);
}

// A call whose body throws ends with an error for the reader, on the window's own thread as from a
// reader's, says so in the log, and leaves the window taking calls; nothing unwinds through the
// window's procedure.
TEST_F(Accessible, ACallThatThrowsEndsWithAnErrorAndTheWindowGoesOnTakingCalls) {
  struct Case {
    const char* what;
    bool fromReaderThread;
    bool outOfMemory;
    HRESULT answer;
    std::string line;
  };
  const Case cases[] = {
      {"out of memory, on the window's thread", false, true, E_OUTOFMEMORY,
       "Error a screen reader's call failed: out of memory"},
      {"a failed step, on the window's thread", false, false, E_UNEXPECTED,
       "Error a screen reader's call failed: no such thing"},
      {"out of memory, from a reader's thread", true, true, E_OUTOFMEMORY,
       "Error a screen reader's call failed: out of memory"},
      {"a failed step, from a reader's thread", true, false, E_UNEXPECTED,
       "Error a screen reader's call failed: no such thing"},
  };
  SkinWindow window;
  LoadSkin(L"en");
  ASSERT_NE(window.Create(nullptr, L"Accessible test", WS_POPUP, 0), nullptr);
  const HWND hwnd = window.GetHWND();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const bool outOfMemory = c.outOfMemory;
    const std::function<HRESULT()> throwing = [outOfMemory]() -> HRESULT {
      if (outOfMemory) throw std::bad_alloc();
      throw std::runtime_error("no such thing");
    };
    // The reader's side lives on the heap: a reader left waiting must not outlive what it uses.
    struct Reader {
      std::atomic<bool> done{false};
      HRESULT answer = S_OK;
    };
    auto reader = std::make_shared<Reader>();
    std::vector<testlog::Line> lines = testlog::Capture([&] {
      if (!c.fromReaderThread) {
        try {
          reader->answer = ui::CallOnWindowThread(hwnd, throwing, 5000);
          reader->done = true;
        } catch (...) {
          ADD_FAILURE() << "the call's exception reached its caller";
        }
        return;
      }
      std::thread thread([reader, hwnd, throwing] {
        reader->answer = ui::CallOnWindowThread(hwnd, throwing, 5000);
        reader->done = true;
      });
      try {
        PumpUntil([&] { return reader->done.load(); });
      } catch (...) {
        ADD_FAILURE() << "the call's exception unwound through the window's procedure";
      }
      if (reader->done)
        thread.join();
      else
        thread.detach();  // a reader left waiting for good
    });
    ASSERT_TRUE(reader->done) << "the reader still waits";
    EXPECT_EQ(reader->answer, c.answer);
    EXPECT_EQ(testlog::Texts(lines), std::vector<std::string>{c.line});
    // The window takes the next call as before.
    std::future<HRESULT> next =
        std::async(std::launch::async, [hwnd] { return ui::CallOnWindowThread(hwnd, [] { return S_FALSE; }, 5000); });
    PumpUntil([&] { return next.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready; });
    EXPECT_EQ(next.get(), S_FALSE);
  }
}

// The enumeration's place is the window thread's, like every other part of the window: a reader's
// Reset is carried there, and the next child read is the first.
TEST_F(Accessible, AReadersResetRunsOnTheWindowsThread) {
  ComPtr<IAccessible> object = OpenOn(L"start");
  ASSERT_TRUE(object);
  const LONG firstId = Walk(object.Get())[0].childId;
  ComPtr<IEnumVARIANT> children;
  ASSERT_EQ(object->QueryInterface(IID_IEnumVARIANT, children.ReceiveVoid()), S_OK);
  ASSERT_EQ(children->Reset(), S_OK);  // from the window's own thread
  ASSERT_EQ(children->Skip(2), S_OK);
  const int takenBefore = window_->callsTaken;
  std::future<HRESULT> reset = std::async(std::launch::async, [&] { return children->Reset(); });
  PumpUntil([&] { return reset.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready; });
  EXPECT_EQ(reset.get(), S_OK);
  EXPECT_EQ(window_->callsTaken, takenBefore + 1) << "the reset did not reach the window's thread";
  VARIANT first{};
  ULONG got = 0;
  ASSERT_EQ(children->Next(1, &first, &got), S_OK);
  EXPECT_EQ(first.vt, VT_I4);
  EXPECT_EQ(first.lVal, firstId);
}

// A window that hands every call it is sent to RunAccessibleCall twice, as when a message left by
// a reader that gave up carries the address of a later call.
LRESULT CALLBACK RunsEachCallTwice(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message != ui::kAccessibleCallMessage) return ::DefWindowProcW(hwnd, message, wParam, lParam);
  ui::RunAccessibleCall(lParam);
  return ui::RunAccessibleCall(lParam);
}

TEST_F(Accessible, ACallRunsOnceHoweverManyMessagesReachIt) {
  WNDCLASSW windowClass{};
  windowClass.lpfnWndProc = RunsEachCallTwice;
  windowClass.hInstance = ::GetModuleHandleW(nullptr);
  windowClass.lpszClassName = L"AccessibleCallTwice";
  ::RegisterClassW(&windowClass);
  const HWND hwnd = ::CreateWindowExW(0, windowClass.lpszClassName, L"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr,
                                      windowClass.hInstance, nullptr);
  ASSERT_NE(hwnd, nullptr);
  std::atomic<int> runs{0};
  std::future<HRESULT> call = std::async(std::launch::async, [&] {
    return ui::CallOnWindowThread(hwnd, [&]() -> HRESULT { return ++runs == 1 ? S_OK : E_UNEXPECTED; }, 5000);
  });
  PumpUntil([&] { return call.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready; });
  EXPECT_EQ(call.get(), S_OK);
  EXPECT_EQ(runs, 1);
  ::DestroyWindow(hwnd);
}

}  // namespace
