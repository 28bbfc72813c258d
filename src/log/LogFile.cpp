#include "log/LogFile.h"

#include "minilib/HeldFile.h"
#include "minilib/HeldPath.h"

namespace {

// Appending only: every write lands at the end of the file, also while a run of the same second
// appends to it. Without delete access, so that a reader who does not share deletion (most do not)
// can still open the log; the move aside reopens the handle itself for that moment. Others may
// rename the file too (that run moving it aside): that only moves this run's file, it never changes
// which file is written.
constexpr DWORD kAccess = FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE;
constexpr DWORD kShare = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

}  // namespace

bool LogFile::Open() {
  handle_ = minilib::CreateNewFile(path_, kAccess, kShare);
  if (!handle_ && ::GetLastError() == ERROR_FILE_EXISTS) {
    // An earlier run's log of the same second, appended to only when it is that file alone: a log
    // name that is another file's second name would have the lines written into that file.
    handle_ = minilib::OpenPlainFile(path_, kAccess, kShare);
    if (handle_ && minilib::OtherNamesError(handle_.Get()) != 0) handle_.Close();
  }
  return IsOpen();
}

void LogFile::Append(const std::string& bytes) {
  if (!IsOpen() || bytes.empty()) return;
  OVERLAPPED atTheEnd = {};
  atTheEnd.Offset = atTheEnd.OffsetHigh = 0xFFFFFFFF;
  DWORD written = 0;
  ::WriteFile(handle_.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, &atTheEnd);
}

int64_t LogFile::Size() const {
  LARGE_INTEGER size = {};
  return IsOpen() && ::GetFileSizeEx(handle_.Get(), &size) ? size.QuadPart : -1;
}

bool LogFile::MoveAside(bool again) {
  if (!IsOpen()) return false;
  const std::wstring bak = path_ + L".bak";
  // The same open file with delete access (no name is looked up): refused while a reader holds the
  // file without sharing deletion, and the move is then tried after the next lines.
  minilib::ScopedHandle mover(::ReOpenFile(handle_.Get(), DELETE | SYNCHRONIZE, kShare, 0));
  if (!mover || !minilib::RemoveFile(bak) || !minilib::RenameThrough(mover.Get(), bak)) return false;
  handle_.Close();
  if (again) handle_ = minilib::CreateNewFile(path_, kAccess, kShare);
  return true;
}
