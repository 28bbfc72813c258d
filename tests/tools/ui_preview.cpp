// Shows a layout of the skin and saves it as PNG: the screenshot harness of the UI toolkit and a
// tool for whoever changes the skin. Run with --help for the options.
#include <windows.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "minilib/TextConv.h"
#include "ui/Resources.h"
#include "ui/Window.h"

namespace {

// Printed to stderr whenever ParseArgs fails, which then gives exit code 2.
const wchar_t kUsage[] =
    L"usage: qvx_ui_preview [--zip FILE | --dir FOLDER] --layout NAME [options]\n"
    L"  skin: the archive embedded in this program (resource ZIPRES 133) unless --zip or --dir\n"
    L"  --lang CODE            loads locale/CODE.xml into the text table\n"
    L"  --view NAME            hides the containers start, custom_install, installing, error and\n"
    L"                         complete, then shows NAME\n"
    L"  --set NAME=TEXT        sets a control's text; TEXT \"@id\" is the text table's text of id\n"
    L"  --show NAME, --hide NAME\n"
    L"  --bkimage NAME=ENTRY   sets a control's background image\n"
    L"  --progress NAME=VALUE  sets a progress bar's value\n"
    L"  --select NAME=true|false  sets an option's selected state\n"
    L"  --focus NAME           gives a control the focus\n"
    L"  --title TEXT           the platform window's name (default \"QVXDownloader Preview\")\n"
    L"  --out FILE.png         saves the painted window and exits (unless --stay)\n"
    L"  --dump                 prints every named control's rectangle and state\n"
    L"  --stay                 keeps the window open until it is closed; prints \"ready\", then every\n"
    L"                         notification and key (\"click NAME\", \"timer NAME KEY\", \"key VK\"),\n"
    L"                         close_btn closes with code 0, Esc with code 27 (the exit code)\n"
    L"  --timer NAME=KEY,MS    starts a timer on a control\n"
    L"  --box-on NAME          a click on NAME opens messagebox.xml owned by this window and\n"
    L"                         prints \"box CODE\" when it closes\n"
    L"exit codes: 0 done, 2 bad arguments, no skin or no window (the reason on stderr), 3 the PNG\n"
    L"could not be written;\n"
    L"a layout that cannot be built ends with the toolkit's error box and code 1.\n";

// Each single-valued field keeps the last value given for its flag. The vectors gather every
// repetition in command-line order, which is the order OnPrepare applies them.
struct Options {
  std::wstring zip, dir, layout, lang, view, title = L"QVXDownloader Preview", out, focus, boxOn;
  std::vector<std::pair<std::wstring, std::wstring>> sets, bkimages, progress, selects, timers;
  std::vector<std::wstring> shows, hides;
  bool dump = false, stay = false;
};

// Splits at the first '=', so "title=a=b" gives ("title", "a=b") and "name=" gives ("name", ""). A
// missing '=' or an empty name, as in "=x", fails.
bool SplitPair(const std::wstring& arg, std::pair<std::wstring, std::wstring>& out) {
  size_t eq = arg.find(L'=');
  if (eq == std::wstring::npos || eq == 0) return false;
  out = {arg.substr(0, eq), arg.substr(eq + 1)};
  return true;
}

// Fails on an unknown flag or on a flag whose value is missing or malformed. Flags may come in any
// order.
bool ParseArgs(int argc, wchar_t** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    std::wstring a = argv[i];
    // Consumes the following argument by advancing i, so the outer loop skips it. At the end of
    // argv it returns false instead.
    auto next = [&](std::wstring& v) {
      if (i + 1 >= argc) return false;
      v = argv[++i];
      return true;
    };
    // Takes the next argument and requires it to split as NAME=VALUE. Otherwise the pair is not
    // stored and parsing fails.
    auto nextPair = [&](std::vector<std::pair<std::wstring, std::wstring>>& list) {
      std::wstring v;
      std::pair<std::wstring, std::wstring> p;
      if (!next(v) || !SplitPair(v, p)) return false;
      list.push_back(p);
      return true;
    };
    bool ok = true;
    if (a == L"--zip") ok = next(o.zip);
    else if (a == L"--dir") ok = next(o.dir);
    else if (a == L"--layout") ok = next(o.layout);
    else if (a == L"--lang") ok = next(o.lang);
    else if (a == L"--view") ok = next(o.view);
    else if (a == L"--title") ok = next(o.title);
    else if (a == L"--out") ok = next(o.out);
    else if (a == L"--focus") ok = next(o.focus);
    else if (a == L"--set") ok = nextPair(o.sets);
    else if (a == L"--bkimage") ok = nextPair(o.bkimages);
    else if (a == L"--progress") ok = nextPair(o.progress);
    else if (a == L"--select") ok = nextPair(o.selects);
    else if (a == L"--timer") ok = nextPair(o.timers);
    else if (a == L"--box-on") ok = next(o.boxOn);
    else if (a == L"--show") ok = next(o.shows.emplace_back());
    else if (a == L"--hide") ok = next(o.hides.emplace_back());
    else if (a == L"--dump") o.dump = true;
    else if (a == L"--stay") o.stay = true;
    else ok = false;
    if (!ok) return false;
  }
  // --layout is the only required option, so an empty argument list also ends in the usage text.
  return !o.layout.empty();
}

std::vector<uint8_t> g_zip;  // lives as long as the process, as the toolkit requires

// Skin sources in order of precedence: --zip, then --dir, then the embedded resource. A missing or
// empty zip file fails. --dir always succeeds here, whether or not the folder exists.
bool LoadSkin(const Options& o) {
  if (!o.zip.empty()) {
    std::ifstream in(o.zip.c_str(), std::ios::binary);
    g_zip.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !g_zip.empty() && ui::SetResourceZip(g_zip.data(), g_zip.size());
  }
  if (!o.dir.empty()) {
    ui::SetResourcePath(o.dir);
    return true;
  }
  // Looks up resource 133 of type ZIPRES in this executable. Any missing step leaves data null or
  // size 0, so the function returns false without calling the toolkit.
  HMODULE self = ::GetModuleHandleW(nullptr);
  HRSRC info = ::FindResourceW(self, MAKEINTRESOURCEW(133), L"ZIPRES");
  HGLOBAL data = info ? ::LoadResource(self, info) : nullptr;
  DWORD size = info ? ::SizeofResource(self, info) : 0;
  return data && size && ui::SetResourceZip(::LockResource(data), size);
}

// Writes one UTF-8 line and flushes at once. A process reading the pipe therefore sees each
// "ready", "click" or "box" line as it happens, not when the buffer fills.
void Print(const std::wstring& line) {
  fputs((minilib::WideToUtf8(line) + "\n").c_str(), stdout);
  fflush(stdout);
}

// A question box on the skin's message box layout, as the program's own box is built.
class PreviewBox : public ui::WindowBase {
 protected:
  std::wstring GetSkinFile() const override { return L"messagebox.xml"; }
  const wchar_t* GetWindowClassName() const override { return L"QvxUiPreviewBox"; }
  void OnLayoutBuilt() override {
    if (auto* c = FindControl(L"title_label")) c->SetText(L"Preview");
    if (auto* c = FindControl(L"content_label")) c->SetText(L"A modal box owned by the preview window.");
    if (auto* c = FindControl(L"yes_btn")) c->SetText(L"Yes");
    if (auto* c = FindControl(L"no_btn")) c->SetText(L"No");
  }
  // yes_btn closes with code 1, and no_btn or close_btn closes with 0. The owner prints that code
  // as "box 1" or "box 0". The base handler still runs for every notification.
  void Notify(ui::Notification& n) override {
    if (n.type == L"click") {
      const std::wstring name = n.SenderName();
      if (name == L"yes_btn") Close(1);
      if (name == L"no_btn" || name == L"close_btn") Close(0);
    }
    WindowBase::Notify(n);
  }
};

// The main preview window. It builds the layout named by --layout and applies the options once in
// OnPrepare. With --stay it stays open and reports events on stdout.
class PreviewWindow : public ui::WindowBase {
 public:
  explicit PreviewWindow(const Options& o) : o_(o) {}
  int Result() const { return result_; }

 protected:
  std::wstring GetSkinFile() const override { return o_.layout; }
  const wchar_t* GetWindowClassName() const override { return L"QvxUiPreview"; }

  // Order matters. --view hides its five containers before showing its target. --hide runs before
  // --show, so a name given to both ends up shown. The dump and the PNG come after every change,
  // so they show the final state.
  void OnPrepare() override {
    if (!o_.view.empty()) {
      for (const wchar_t* name : {L"start", L"custom_install", L"installing", L"error", L"complete"})
        if (ui::Control* c = FindControl(name)) c->SetVisible(false);
      // Require ends the process with code 2 if the named view does not exist. A missing standard
      // container among the five is simply skipped.
      Require(o_.view)->SetVisible(true);
    }
    for (const auto& name : o_.hides) Require(name)->SetVisible(false);
    for (const auto& name : o_.shows) Require(name)->SetVisible(true);
    for (const auto& [name, text] : o_.sets) {
      // A text starting with '@' is a text-table id: "@btn_ok" looks up "btn_ok". Any other text,
      // including an empty one, is set literally.
      const bool isId = !text.empty() && text[0] == L'@';
      Require(name)->SetText(isId ? ui::Texts().Lookup(text.substr(1)) : text);
    }
    for (const auto& [name, entry] : o_.bkimages) Require(name)->SetBkImage(entry);
    for (const auto& [name, value] : o_.progress) {
      auto* bar = dynamic_cast<ui::Progress*>(Require(name));
      if (!bar) Fail(L"not a progress bar: " + name);
      // _wtoi gives 0 for a value that is not a number, so "--progress bar=abc" sets the bar to 0.
      bar->SetValue(_wtoi(value.c_str()));
    }
    for (const auto& [name, value] : o_.selects) {
      auto* option = dynamic_cast<ui::Option*>(Require(name));
      if (!option) Fail(L"not an option: " + name);
      // Only the exact text "true" selects the option. Any other value, "TRUE" included, deselects
      // it.
      option->SetSelected(value == L"true");
    }
    if (!o_.focus.empty()) Require(o_.focus)->SetFocus();
    for (const auto& [name, spec] : o_.timers) {
      const size_t comma = spec.find(L',');
      if (comma == std::wstring::npos) Fail(L"--timer needs NAME=KEY,MS");
      // The spec comes after the '=' of SplitPair. "7,500" gives key 7, because _wtoi stops at the
      // comma, and 500 ms from the text after the comma.
      SetTimer(Require(name), static_cast<UINT>(_wtoi(spec.c_str())), static_cast<UINT>(_wtoi(spec.c_str() + comma + 1)));
    }
    if (o_.dump) Dump();
    // A PNG that cannot be rendered or saved sets result 3. The window still closes normally
    // without --stay.
    if (!o_.out.empty()) {
      auto canvas = RenderToCanvas();
      if (!canvas || !canvas->SavePng(o_.out)) {
        fwprintf(stderr, L"cannot write %ls\n", o_.out.c_str());
        result_ = 3;
      }
    }
    // Without --stay the window closes as soon as it is prepared, so the modal loop in wmain
    // returns at once.
    if (o_.stay)
      Print(L"ready");
    else
      Close(0);
  }

  // Events are reported only with --stay. The base handler runs for every notification, in either
  // mode.
  void Notify(ui::Notification& n) override {
    if (o_.stay && n.type == L"click") {
      Print(L"click " + n.SenderName());
      if (n.SenderName() == L"close_btn") Close(0);
      // The box is owned by this window, and ShowModal blocks this handler until the box closes.
      // "box open" is printed before the wait and "box CODE" after it.
      if (!o_.boxOn.empty() && n.SenderName() == o_.boxOn) {
        PreviewBox box;
        box.Create(GetHWND(), L"MessageBox", WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_SYSMENU | WS_CLIPSIBLINGS | WS_CLIPCHILDREN,
                   WS_EX_WINDOWEDGE);
        box.CenterWindow();
        Print(L"box open");
        Print(L"box " + std::to_wstring(box.ShowModal()));
      }
    } else if (o_.stay && n.type == L"timer") {
      // For timers, wParam carries the KEY given to --timer.
      Print(L"timer " + n.SenderName() + L" " + std::to_wstring(n.wParam));
    } else if (o_.stay && n.type == L"selectchanged") {
      auto* option = dynamic_cast<ui::Option*>(n.sender);
      Print(L"selectchanged " + n.SenderName() + (option && option->IsSelected() ? L" 1" : L" 0"));
    }
    WindowBase::Notify(n);
  }

  // Only WM_KEYDOWN with --stay is reported, as the decimal virtual-key code: Esc prints "key 27".
  // Esc is consumed and closes with 27. Every other key returns false and goes on to normal
  // handling.
  bool FilterMessage(MSG& msg) override {
    if (!o_.stay || msg.message != WM_KEYDOWN) return false;
    Print(L"key " + std::to_wstring(msg.wParam));
    if (msg.wParam == VK_ESCAPE) {
      Close(27);
      return true;
    }
    return false;
  }

 private:
  // Never returns null: a missing control ends the process through Fail.
  ui::Control* Require(const std::wstring& name) {
    ui::Control* c = FindControl(name);
    if (!c) Fail(L"no control named " + name);
    return c;
  }

  // Ends the whole process with exit code 2 at once, without returning to the modal loop. stderr
  // is flushed first so the message is written.
  [[noreturn]] void Fail(const std::wstring& message) {
    fwprintf(stderr, L"%ls\n", message.c_str());
    fflush(stderr);
    ::ExitProcess(2);
  }

  // The "dpi N" line is printed before the control lines. Each named control gets one line: "NAME
  // l,t,r,b shown=0|1", then fill=... for progress bars, selected=0|1 for options, and the display
  // text. Unnamed controls are skipped.
  void Dump() {
    std::string out;
    GetRoot()->ForEach([&](ui::Control& c) {
      if (c.GetName().empty()) return;
      const RECT& r = c.GetRect();
      char line[256];
      snprintf(line, sizeof line, " %ld,%ld,%ld,%ld shown=%d", r.left, r.top, r.right, r.bottom, c.IsShown() ? 1 : 0);
      out += minilib::WideToUtf8(c.GetName()) + line;
      if (auto* bar = dynamic_cast<ui::Progress*>(&c)) {
        const RECT f = bar->FillRect();
        snprintf(line, sizeof line, " fill=%ld,%ld,%ld,%ld", f.left, f.top, f.right, f.bottom);
        out += line;
      }
      if (auto* option = dynamic_cast<ui::Option*>(&c)) out += option->IsSelected() ? " selected=1" : " selected=0";
      out += " text=" + minilib::WideToUtf8(c.GetDisplayText()) + "\n";
    });
    char dpi[64];
    snprintf(dpi, sizeof dpi, "dpi %d\n", Dpi());
    fputs(dpi, stdout);
    fputs(out.c_str(), stdout);
    fflush(stdout);
  }

  // A reference: the Options passed in must outlive the window, as wmain's local o does.
  const Options& o_;
  // Stays 0 unless the PNG could not be written (3). It is used as the exit code only without
  // --stay.
  int result_ = 0;
};

}  // namespace

int wmain(int argc, wchar_t** argv) {
  Options o;
  if (!ParseArgs(argc, argv, o)) {
    fputws(kUsage, stderr);
    return 2;
  }
  // Called before the skin is loaded and before any window exists.
  ui::RequestDpiAwareness();
  if (!LoadSkin(o)) {
    fwprintf(stderr, L"no skin archive\n");
    return 2;
  }
  // A locale file that cannot be read empties the text table instead of failing.
  if (!o.lang.empty()) {
    std::vector<uint8_t> locale;
    if (ui::ReadResource(L"locale/" + o.lang + L".xml", locale))
      ui::Texts().LoadFromXml(locale.data(), locale.size());
    else
      ui::Texts().Clear();
  }
  PreviewWindow window(o);
  if (!window.Create(nullptr, o.title.c_str(),
                     WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_SYSMENU | WS_CLIPSIBLINGS | WS_CLIPCHILDREN,
                     WS_EX_WINDOWEDGE)) {
    fwprintf(stderr, L"no window: %ls\n", window.CreateFailure().c_str());
    return 2;
  }
  window.CenterWindow();
  const UINT code = window.ShowModal();
  // With --stay, the exit code is the code the window closed with: 0 from close_btn or 27 from
  // Esc. Otherwise it is result_, 0 or 3.
  return o.stay ? static_cast<int>(code) : window.Result();
}
