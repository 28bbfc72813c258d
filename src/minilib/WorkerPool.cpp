/*
 * Runs posted callbacks on a set of threads that share one mutex-guarded FIFO queue. Post wraps a
 * copy of the callback in a task and pushes it. Each worker blocks in Pop, runs what it gets, and
 * leaves once running_ is false. Stop clears running_, stops the queue so every waiting Pop
 * returns false, and joins the workers. Start restarts the queue before spawning threads, so a
 * stopped pool can run again.
 */
#include "minilib/WorkerPool.h"

#include <windows.h>

#include <utility>

namespace minilib {

namespace {

size_t LogicalProcessorCount() {
  DWORD count = ::GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
  if (count == 0) count = std::thread::hardware_concurrency();
  // Falls back to the standard library's count, and to one thread when that is unknown too.
  return count == 0 ? 1 : count;
}

}  // namespace

void WorkerPool::TaskQueue::Push(Task task) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    tasks_.push_back(std::move(task));
  }
  ready_.notify_one();
}

bool WorkerPool::TaskQueue::Pop(Task& task) {
  std::unique_lock<std::mutex> lock(mutex_);
  ready_.wait(lock, [this] { return stopped_ || !tasks_.empty(); });
  // A stop wins over queued tasks. They stay in the deque, unrun, until Restart lets Pop reach
  // them again.
  if (stopped_) return false;
  task = std::move(tasks_.front());
  tasks_.pop_front();
  return true;
}

void WorkerPool::TaskQueue::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopped_ = true;
  }
  ready_.notify_all();
}

void WorkerPool::TaskQueue::Restart() {
  std::lock_guard<std::mutex> lock(mutex_);
  stopped_ = false;
}

size_t WorkerPool::TaskQueue::Size() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return tasks_.size();
}

WorkerPool& WorkerPool::Instance() {
  static WorkerPool pool;
  return pool;
}

WorkerPool::WorkerPool() {
  // Callbacks still queued at exit are released with the pool; the leak reports must run after
  // that, so they are registered before the pool exists.
  BinderBase::Counter().EnsureExitReport();
  CBChecker::Counter().EnsureExitReport();
  Start(LogicalProcessorCount());
}

WorkerPool::~WorkerPool() { Stop(); }

void WorkerPool::Post(const Callback<void()>& callback) {
  queue_.Push([callback] { callback(); });
}

void WorkerPool::Start(size_t threads) {
  std::lock_guard<std::mutex> lock(startStopMutex_);
  // startStopMutex_ keeps Start and Stop from changing threads_ at the same time, and a second
  // Start while running adds no threads.
  if (running_.load()) return;
  running_.exchange(true);
  queue_.Restart();
  for (size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { WorkerLoop(); });
}

void WorkerPool::Stop() {
  std::lock_guard<std::mutex> lock(startStopMutex_);
  if (!running_.load()) return;
  // Cleared before the queue stops, so a worker woken by the stop finds running_ false at once and
  // leaves.
  running_.exchange(false);
  queue_.Stop();
  for (std::thread& thread : threads_) {
    if (thread.joinable()) thread.join();
  }
  threads_.clear();
}

size_t WorkerPool::ThreadCount() const {
  std::lock_guard<std::mutex> lock(startStopMutex_);
  return threads_.size();
}

void WorkerPool::WorkerLoop() {
  for (;;) {
    {
      TaskQueue::Task task;
      if (queue_.Pop(task)) task();
    }  // the task and its callback copy go here
    // Checked after each task, so a worker finishes the task it is running before Stop's join
    // returns.
    if (!running_.load()) return;
  }
}

}  // namespace minilib
