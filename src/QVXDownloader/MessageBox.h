// The program's own skinned question box with up to two buttons.
#pragma once

#include <windows.h>

#include <string>

#include "ui/Window.h"

class CMessageBox : public ui::WindowBase {
 public:
  ~CMessageBox() override;

  void SetTexts(const std::wstring& title, const std::wstring& content);
  // A non-empty text shows its button; the yes button takes the focus, or the no button alone.
  void SetButtonTexts(const std::wstring& yes, const std::wstring& no);

 protected:
  std::wstring GetSkinFile() const override { return L"messagebox.xml"; }
  void OnLayoutBuilt() override;
  void Notify(ui::Notification& notification) override;
  bool FilterMessage(MSG& msg) override;

 private:
  ui::Control* m_titleLabel = nullptr;
  ui::Control* m_contentLabel = nullptr;
  ui::Control* m_yesButton = nullptr;
  ui::Control* m_noButton = nullptr;
  ui::Control* m_focused = nullptr;
};

// Shows the box modally over `parent` (disabled meanwhile; none: the box stands alone). Returns 1
// when the user pressed yes, 0 in every other case. The texts are shown as given.
int ShowMessageBox(HWND parent, const std::wstring& content, const std::wstring& title, const std::wstring& yes,
                   const std::wstring& no);
