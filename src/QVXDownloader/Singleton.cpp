/*
 * Allows one running instance per Windows session by means of a named mutex.
 */
#include "QVXDownloader/Singleton.h"

#include <windows.h>

#include "log/Log.h"

std::wstring SingletonMutexName() {
  DWORD session = 0;
  ::ProcessIdToSessionId(::GetCurrentProcessId(), &session);
  // The session id makes the name differ between sessions.
  return L"{0C196968-D540-49D0-A765-8F113FBECF04}_QVXDownloader_" + std::to_wstring(session);
}

bool CheckSingleton(minilib::ScopedHandle& mutex) {
  std::wstring name = SingletonMutexName();
  minilib::ScopedHandle existing(::OpenMutexW(MUTEX_ALL_ACCESS, FALSE, name.c_str()));
  if (existing) return false;
  // Any error other than a missing mutex, such as access denied, also counts as another instance.
  if (::GetLastError() != ERROR_FILE_NOT_FOUND) return false;

  mutex.Reset(::CreateMutexW(nullptr, FALSE, name.c_str()));
  DWORD error = ::GetLastError();
  if (!mutex) {
    LOG_ERROR("Main") << L"Create singleton mutex " << name << L" failed. error code: " << static_cast<uint32_t>(error);
  }
  // A creation failure other than an existing mutex is logged and still lets the process run.
  return error != ERROR_ALREADY_EXISTS;
}
