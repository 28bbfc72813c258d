#pragma once

#include <string>

#include "minilib/ScopedHandle.h"

// "{0C196968-…}_QVXDownloader_<session id>": one instance per Windows session.
std::wstring SingletonMutexName();

// True when this process may run; the created mutex is left in `mutex`.
bool CheckSingleton(minilib::ScopedHandle& mutex);
