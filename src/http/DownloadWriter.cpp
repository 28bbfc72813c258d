#include "http/DownloadWriter.h"

#include <functional>

#include "http/ThreadStart.h"
#include "minilib/HeldFile.h"

namespace http {

namespace {

// Why the open file may not be continued: a link (kErrorLinkRefused), or a file with another name
// too (kErrorPartHasOtherNames): whoever holds that name could read what is written and, where it is
// theirs, change it. The count is the one the platform reports for the file, read through this handle.
DWORD ResumeRefusal(HANDLE file, const std::wstring& path) {
  if (minilib::EntryKindOf(file, path) != minilib::EntryKind::Plain) return minilib::kErrorLinkRefused;
  return minilib::OtherNamesError(file);
}

}  // namespace

DownloadWriter::DownloadWriter(minilib::WriteFileCall write, bool withSha256)
    : write_(write), withSha256_(withSha256) {
  blocks_.resize(kBufferCount);
  for (size_t i = 0; i < kBufferCount; ++i) {
    blocks_[i].data = std::make_unique<uint8_t[]>(kBufferSize);
    free_.push_back(i);
  }
  try {
    writer_ = StartThread([this] { RunStage(toWrite_, &DownloadWriter::WriteBlock); });
    hasher_ = StartThread([this] { RunStage(toHash_, &DownloadWriter::HashBlock); });
    if (withSha256_)
      sha256Hasher_ = StartThread([this] { RunStage(toHashSha256_, &DownloadWriter::HashBlockSha256); });
  } catch (...) {
    // Without every stage no file is taken: every Open fails with this.
    startError_ = error_ = ThreadStartError();
    StopStages();
  }
}

DownloadWriter::~DownloadWriter() { StopStages(); }

void DownloadWriter::StopStages() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  if (writer_.joinable()) writer_.join();
  if (hasher_.joinable()) hasher_.join();
  if (sha256Hasher_.joinable()) sha256Hasher_.join();
}

void DownloadWriter::StartDigests() {
  md5_ = std::make_unique<minilib::Md5>();
  sha256_ = withSha256_ ? std::make_unique<minilib::Sha256>() : nullptr;
  sha256Hex_.clear();
}

bool DownloadWriter::Open(const std::wstring& path, bool keepContent, const std::function<bool()>& stopped) {
  if (startError_) return false;
  Flush();
  const DWORD access = GENERIC_READ | GENERIC_WRITE | DELETE;
  if (keepContent) {
    file_ = minilib::OpenEntry(path, access, FILE_SHARE_READ);
    if (file_) {
      if (const DWORD refused = ResumeRefusal(file_.Get(), path)) {
        file_.Close();
        ::SetLastError(refused);
      }
    }
  } else {
    file_ = minilib::CreateNewFile(path, access, FILE_SHARE_READ);
  }
  const DWORD openError = file_ ? 0 : ::GetLastError();
  std::lock_guard<std::mutex> lock(mutex_);
  error_ = 0;
  size_ = 0;
  StartDigests();
  if (!file_) {
    Fail(openError);
    return false;
  }
  if (!keepContent) return true;
  // Resuming: the digest must cover the bytes already there.
  uint8_t* buffer = blocks_[free_.front()].data.get();
  for (;;) {
    if (stopped && stopped()) {
      Fail(ERROR_OPERATION_ABORTED);
      return false;
    }
    DWORD read = 0;
    if (!::ReadFile(file_.Get(), buffer, static_cast<DWORD>(kBufferSize), &read, nullptr)) {
      Fail(::GetLastError());
      return false;
    }
    if (read == 0) break;
    md5_->Update(buffer, read);
    if (sha256_) sha256_->Update(buffer, read);
    size_ += read;
  }
  return true;
}

bool DownloadWriter::Restart() {
  if (!Flush() || !file_) return false;
  LARGE_INTEGER zero = {};
  const bool emptied = ::SetFilePointerEx(file_.Get(), zero, nullptr, FILE_BEGIN) && ::SetEndOfFile(file_.Get());
  const DWORD error = emptied ? 0 : ::GetLastError();
  std::lock_guard<std::mutex> lock(mutex_);
  if (!emptied) {
    Fail(error);
    return false;
  }
  size_ = 0;
  StartDigests();
  return true;
}

uint8_t* DownloadWriter::Acquire(size_t& capacity) {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return !free_.empty() || error_ != 0; });
  if (error_ != 0 || !file_) return nullptr;
  current_ = free_.front();
  free_.pop_front();
  capacity = kBufferSize;
  return blocks_[current_].data.get();
}

void DownloadWriter::Submit(size_t size) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (current_ == SIZE_MAX) return;
    blocks_[current_].size = size;
    if (size == 0) {
      free_.push_back(current_);
    } else {
      blocks_[current_].pending = withSha256_ ? 3 : 2;
      toWrite_.push_back(current_);
      toHash_.push_back(current_);
      if (withSha256_) toHashSha256_.push_back(current_);
      size_ += size;
    }
    current_ = SIZE_MAX;
  }
  changed_.notify_all();
}

bool DownloadWriter::Flush() {
  std::unique_lock<std::mutex> lock(mutex_);
  // After a failure the stages drop what is queued; this waits for them to settle too.
  changed_.wait(lock, [this] { return Idle(); });
  return error_ == 0;
}

std::wstring DownloadWriter::Close(minilib::ScopedHandle* keep) {
  const bool flushed = Flush();
  std::wstring digest = flushed && file_ ? md5_->HexDigest() : std::wstring();
  sha256Hex_ = !digest.empty() && sha256_ ? sha256_->HexDigest() : std::wstring();
  if (sha256_ && sha256Hex_.empty()) digest.clear();
  if (keep && !digest.empty()) *keep = std::move(file_);
  file_.Reset();
  return digest;
}

bool DownloadWriter::failed() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return error_ != 0;
}

uint32_t DownloadWriter::error() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return error_;
}

void DownloadWriter::Fail(DWORD error) {
  error_ = error ? error : ERROR_WRITE_FAULT;
}

void DownloadWriter::Done(size_t index) {
  if (--blocks_[index].pending == 0) free_.push_back(index);
  --busy_;
  changed_.notify_all();
}

// Every stage runs this loop: take the next block of their queue, work on it outside the lock, and
// hand it back. After a failure the blocks are passed through untouched, so Flush still settles.
void DownloadWriter::RunStage(std::deque<size_t>& queue, Stage work) {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] { return stopping_ || !queue.empty(); });
    if (queue.empty()) return;  // stopping with nothing left
    const size_t index = queue.front();
    queue.pop_front();
    ++busy_;
    const bool skip = error_ != 0;
    lock.unlock();

    const DWORD error = skip ? 0 : (this->*work)(blocks_[index]);

    lock.lock();
    if (error) Fail(error);
    Done(index);
  }
}

// A short write goes on with the rest: on a full disk the next call names the disk (112).
DWORD DownloadWriter::WriteBlock(const Block& block) {
  if (minilib::WriteThrough(file_.Get(), block.data.get(), block.size, write_)) return 0;
  const DWORD error = ::GetLastError();
  return error ? error : ERROR_WRITE_FAULT;
}

DWORD DownloadWriter::HashBlock(const Block& block) {
  md5_->Update(block.data.get(), block.size);
  return 0;
}

DWORD DownloadWriter::HashBlockSha256(const Block& block) {
  sha256_->Update(block.data.get(), block.size);
  return 0;
}

}  // namespace http
