/*
 * Builds and runs the skinned question box. OnLayoutBuilt finds the controls by name, and SetTexts
 * and SetButtonTexts fill them after Create. Close(1) for yes and Close(0) for anything else end
 * the modal run, from a click in Notify or a key in FilterMessage. m_focused, set by
 * SetButtonTexts, decides what Enter does.
 */
#include "QVXDownloader/MessageBox.h"

#include <memory>

namespace {
constexpr DWORD kBoxStyle = WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_SYSMENU | WS_CLIPSIBLINGS | WS_CLIPCHILDREN;
}

CMessageBox::~CMessageBox() = default;

void CMessageBox::OnLayoutBuilt() {
  m_titleLabel = FindControl(L"title_label");
  m_contentLabel = FindControl(L"content_label");
  m_yesButton = FindControl(L"yes_btn");
  m_noButton = FindControl(L"no_btn");
}

void CMessageBox::SetTexts(const std::wstring& title, const std::wstring& content) {
  if (m_titleLabel) m_titleLabel->SetText(title);
  if (m_contentLabel) m_contentLabel->SetText(content);
}

void CMessageBox::SetButtonTexts(const std::wstring& yes, const std::wstring& no) {
  // The reset comes first, so that with both texts empty nothing keeps the focus and Enter does
  // nothing.
  m_focused = nullptr;
  if (m_yesButton) {
    m_yesButton->SetVisible(!yes.empty());
    if (!yes.empty()) {
      m_yesButton->SetText(yes);
      m_focused = m_yesButton;
    }
  }
  if (m_noButton) {
    m_noButton->SetVisible(!no.empty());
    if (!no.empty()) {
      m_noButton->SetText(no);
      // The no button takes the focus only when the yes text is empty.
      if (yes.empty()) m_focused = m_noButton;
    }
  }
  if (m_focused) SetFocusTo(m_focused);
}

void CMessageBox::Notify(ui::Notification& notification) {
  if (notification.type == L"click") {
    std::wstring name = notification.SenderName();
    if (name == L"close_btn" || name == L"no_btn") Close(0);
    if (name == L"yes_btn") Close(1);
  }
  ui::WindowBase::Notify(notification);
}

bool CMessageBox::FilterMessage(MSG& msg) {
  // Bit 30 of lParam is the key's previous state, so auto-repeats of a held key are ignored and
  // only the first press acts.
  if (msg.message == WM_KEYDOWN && (msg.lParam & (1 << 30)) == 0) {
    // Enter presses the focused button, Esc the close button.
    if (msg.wParam == VK_RETURN && m_focused) {
      Close(m_focused == m_yesButton ? 1 : 0);
      return true;
    }
    if (msg.wParam == VK_ESCAPE) {
      Close(0);
      return true;
    }
  }
  return ui::WindowBase::FilterMessage(msg);
}

int ShowMessageBox(HWND parent, const std::wstring& content, const std::wstring& title, const std::wstring& yes,
                   const std::wstring& no) {
  auto box = std::make_unique<CMessageBox>();
  box->Create(parent, L"MessageBox", kBoxStyle, WS_EX_WINDOWEDGE);
  box->SetTexts(title, content);
  box->SetButtonTexts(yes, no);
  box->CenterWindow();
  // Any result other than 1, such as from the close button, Esc or no, becomes 0.
  return box->ShowModal() == 1 ? 1 : 0;
}
