#pragma once

#include <windows.h>

// The program's module handle, stored by wWinMain before anything reads resources.
HMODULE GetAppModule();
void SetAppModule(HMODULE module);

// Restricts DLL loading to System32 for the rest of the process (a DLL planted beside the program
// must never load). Looked up at run time so that systems without the call still start.
void RestrictDllSearchToSystem32();
