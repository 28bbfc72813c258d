/*
 * Implements the main window's small rules as free functions. All but the last only compute from
 * their arguments; the last reads and deletes keys below the local-machine registry root.
 */
#include "QVXDownloader/MainWndRules.h"

#include <windows.h>

#include <cwchar>

#include "QVXDownloader/GlobalConfig.h"
#include "minilib/RegKey.h"

std::wstring FormatPercent(double percent) {
  wchar_t text[64] = {};
  std::swprintf(text, 64, L"%.3g", percent);
  return text;
}

// With count 3, current 2 gives 3 and current 3 gives 1.
int32_t NextBackgroundNumber(int32_t current, int32_t count) { return current + 1 <= count ? current + 1 : 1; }

std::wstring BackgroundPicture(bool useDefault, const std::wstring& language, int32_t number) {
  return L"img/bkg/" + (useDefault ? std::wstring(L"default") : language) + L"/bkg" + std::to_wstring(number) +
         L".png";
}

int32_t NextDotCount(int32_t current) { return current + 1 < 5 ? current + 1 : 1; }

std::optional<int32_t> ExitReportStep(int32_t installState) {
  if (installState == 1) return 205;  // downloading
  if (installState == 2) return 305;  // installing
  return std::nullopt;
}

bool RemoveEmptyProductKey() {
  minilib::RegKey product;
  if (product.OpenKey(HKEY_LOCAL_MACHINE, GlobalConfig::kProductKey) != ERROR_SUCCESS) return false;
  std::wstring first;
  // Index 0 answers ERROR_NO_MORE_ITEMS only when the key has no subkey, so any other answer, an
  // error included, leaves the key in place.
  if (product.EnumSubkey(0, first) != ERROR_NO_MORE_ITEMS) return false;
  // The product key's own handle is released before its parent deletes it.
  product.Close();
  minilib::RegKey parent;
  if (parent.OpenKey(HKEY_LOCAL_MACHINE, L"Software\\Norvane") != ERROR_SUCCESS) return false;
  return parent.DeleteSubkey(L"Kestrova") == ERROR_SUCCESS;
}
