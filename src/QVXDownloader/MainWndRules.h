// Small rules of the main window kept apart from the window, so they can be checked as tables:
// the progress text, the background rotation, the installing animation, the exit report, and the
// removal of an empty product key after an unfinished run.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

// A percentage as printf's %.3g writes it: 45.678 gives "45.7", 99.96 gives "100".
std::wstring FormatPercent(double percent);

// The next background number: current + 1 while that is at most `count`, else 1.
int32_t NextBackgroundNumber(int32_t current, int32_t count);

// "img/bkg/default/bkgN.png", or the language's own folder.
std::wstring BackgroundPicture(bool useDefault, const std::wstring& language, int32_t number);

// The dots of the installing text: 1, 2, 3, 4, 1, …
int32_t NextDotCount(int32_t current);

// The report step of a confirmed exit: 205 while downloading, 305 while installing, none otherwise.
std::optional<int32_t> ExitReportStep(int32_t installState);

// Deletes the product key below the local-machine root when it holds no subkey. True when deleted.
bool RemoveEmptyProductKey();
