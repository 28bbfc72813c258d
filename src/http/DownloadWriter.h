// Writes a download to its file and hashes it, each on a thread of its own, so that disk writes and
// hashing overlap the network reads and each other. The MD5 is always taken; a SHA-256, when asked
// for, in a stage of its own beside it. A fixed set of buffers circulates between the reader, the
// writer and the hashers: memory stays constant whatever the file size.
#pragma once

#include <windows.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "minilib/HeldFile.h"
#include "minilib/Md5.h"
#include "minilib/Sha256.h"
#include "minilib/ScopedHandle.h"

namespace http {

class DownloadWriter {
 public:
  static constexpr size_t kBufferSize = 512 * 1024;
  static constexpr size_t kBufferCount = 6;
  // The error of a file refused for resuming because it has more than one name (a hard link).
  static constexpr DWORD kErrorPartHasOtherNames = ERROR_TOO_MANY_LINKS;

  // `write` stands in for the platform's WriteFile in tests. With `withSha256` every file's SHA-256
  // is taken too (sha256()).
  explicit DownloadWriter(minilib::WriteFileCall write = ::WriteFile, bool withSha256 = false);
  ~DownloadWriter();
  DownloadWriter(const DownloadWriter&) = delete;
  DownloadWriter& operator=(const DownloadWriter&) = delete;

  // With `keepContent` opens the file at `path` (itself, never through a link, and only when it has
  // no other name) and hashes the bytes already there, writing on at its end; otherwise creates it
  // new (it must not exist). The file is
  // held for reading, writing and moving, and others may only read it. `stopped`, when given, ends the
  // hashing of a large file early (false, with ERROR_OPERATION_ABORTED).
  bool Open(const std::wstring& path, bool keepContent, const std::function<bool()>& stopped = {});
  // Empties the file and the digest (a response that starts the body over).
  bool Restart();
  // A free buffer (blocks until the writer hands one back); nullptr after a write failure.
  uint8_t* Acquire(size_t& capacity);
  // Queues the first `size` bytes of the buffer last acquired.
  void Submit(size_t size);
  // Waits until everything queued is on disk; false after a write failure.
  bool Flush();
  // Flushes and closes the file; the MD5 of its whole content, empty on failure. With `keep`, the
  // handle is not closed but moves there (after a successful flush), still holding the file.
  std::wstring Close(minilib::ScopedHandle* keep = nullptr);
  // After a Close that returned an MD5: the SHA-256 of the same content, 64 lower-case hex digits;
  // empty when the writer takes none.
  const std::wstring& sha256() const { return sha256Hex_; }

  bool isOpen() const { return file_.IsValid(); }
  uint64_t size() const { return size_; }  // bytes in the file, queued ones included
  bool failed() const;
  uint32_t error() const;
  // Not 0 when its threads could not start (ERROR_NOT_ENOUGH_MEMORY, ERROR_NO_SYSTEM_RESOURCES): it
  // takes no file then.
  uint32_t startError() const { return startError_; }

 private:
  struct Block {
    std::unique_ptr<uint8_t[]> data;
    size_t size = 0;
    int pending = 0;  // stages (write, hashes) still to see it
  };
  using Stage = DWORD (DownloadWriter::*)(const Block&);  // 0 or the platform error
  void RunStage(std::deque<size_t>& queue, Stage work);
  DWORD WriteBlock(const Block& block);
  DWORD HashBlock(const Block& block);
  DWORD HashBlockSha256(const Block& block);
  void StartDigests();  // under the lock: empty digests for a file taken from its first byte
  void Done(size_t index);  // under the lock
  bool Idle() const { return toWrite_.empty() && toHash_.empty() && toHashSha256_.empty() && busy_ == 0; }
  void Fail(DWORD error);
  void StopStages();  // ends every stage once its queue is empty

  minilib::WriteFileCall write_;
  minilib::ScopedHandle file_{INVALID_HANDLE_VALUE};
  std::unique_ptr<minilib::Md5> md5_;
  const bool withSha256_;
  std::unique_ptr<minilib::Sha256> sha256_;
  std::wstring sha256Hex_;
  uint64_t size_ = 0;
  std::vector<Block> blocks_;
  size_t current_ = SIZE_MAX;  // block being filled by the reader

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<size_t> free_;
  std::deque<size_t> toWrite_;
  std::deque<size_t> toHash_;
  std::deque<size_t> toHashSha256_;
  int busy_ = 0;  // stages working on a block outside the lock
  bool stopping_ = false;
  DWORD error_ = 0;
  DWORD startError_ = 0;
  std::thread writer_;
  std::thread hasher_;
  std::thread sha256Hasher_;
};

}  // namespace http
