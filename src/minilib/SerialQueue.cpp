#include "minilib/SerialQueue.h"

#include <utility>

namespace minilib {

namespace {
// The queue whose Stop() ran inside the callback this thread is running: the queue may be gone
// by the time that callback returns.
thread_local const SerialQueue* t_stoppedFromInside = nullptr;
}  // namespace

SerialQueue::~SerialQueue() { Stop(); }

bool SerialQueue::Post(const Callback<void()>& callback) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (stopped_) return false;
  queue_.push_back(callback);
  if (!thread_.joinable()) thread_ = std::thread(&SerialQueue::Run, this);
  work_.notify_one();
  return true;
}

bool SerialQueue::Drain(std::chrono::milliseconds bound) {
  std::unique_lock<std::mutex> lock(mutex_);
  return idle_.wait_for(lock, bound, [this] { return stopped_ || (queue_.empty() && !busy_); }) &&
         queue_.empty() && !busy_;
}

void SerialQueue::Stop() {
  std::thread thread;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopped_ = true;
    queue_.clear();
    thread = std::move(thread_);
    work_.notify_all();
    idle_.notify_all();
  }
  if (thread.joinable() && thread.get_id() != std::this_thread::get_id()) thread.join();
  // Stopped from inside a callback: the thread ends when that callback returns, touching nothing
  // of the queue's any more.
  else if (thread.joinable()) {
    t_stoppedFromInside = this;
    thread.detach();
  }
}

size_t SerialQueue::Pending() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return queue_.size();
}

void SerialQueue::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    work_.wait(lock, [this] { return stopped_ || !queue_.empty(); });
    if (stopped_) break;
    Callback<void()> next = std::move(queue_.front());
    queue_.pop_front();
    busy_ = true;
    lock.unlock();
    next();
    if (t_stoppedFromInside == this) return;
    next = Callback<void()>();  // the binder goes before the queue reports itself idle
    lock.lock();
    busy_ = false;
    if (queue_.empty()) idle_.notify_all();
  }
  busy_ = false;
  idle_.notify_all();
}

}  // namespace minilib
