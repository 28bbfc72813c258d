// The run's log file, used only through its handle. The file lies in the user's temporary folder,
// which the user's unelevated processes can change while the program runs as administrator: it is
// created new, or (a run of the same second wrote it first) an existing plain file is opened as
// itself and appended to; it is moved aside to "<name>.bak" through that same handle. Nothing is
// opened, moved or deleted by name through whatever might lie at that name: a link there makes the
// open fail, and the lines are then written nowhere. The folder itself is the caller's to hold.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "minilib/ScopedHandle.h"

class LogFile {
 public:
  // `path`: a full path in a folder the caller holds.
  explicit LogFile(std::wstring path) : path_(std::move(path)) {}

  // Creates the file new, or opens an existing plain file as itself; false (nothing open) otherwise.
  bool Open();
  bool IsOpen() const { return handle_.IsValid(); }
  // Appends `bytes` at the end of the file, whoever else appends to it too.
  void Append(const std::string& bytes);
  // The file's size in bytes; -1 when it is not open.
  int64_t Size() const;
  // Moves the file to "<path>.bak" through its handle, an older ".bak" removed through its own
  // handle first, and closes it; then, with `again`, creates a new file at the path. False, with the
  // file still open where it was, when the older part cannot go or the move fails.
  bool MoveAside(bool again);
  void Close() { handle_.Close(); }

 private:
  std::wstring path_;
  minilib::ScopedHandle handle_;
};
