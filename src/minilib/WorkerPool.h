// Process-wide pool of threads running posted callbacks in FIFO order.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "minilib/Callback.h"

namespace minilib {

class WorkerPool {
 public:
  // Created on first use with one thread per logical processor.
  static WorkerPool& Instance();

  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Queues a copy of `callback` and wakes one worker. Never waits for the work; once the pool is
  // stopped, posted callbacks stay queued and never run.
  void Post(const Callback<void()>& callback);
  // Starts `threads` workers when not running; does nothing when running.
  void Start(size_t threads);
  // When running: waits for running work and joins every worker; queued work does not run.
  void Stop();

  bool IsRunning() const { return running_.load(); }
  size_t ThreadCount() const;
  size_t QueuedCount() const { return queue_.Size(); }

 private:
  class TaskQueue {
   public:
    using Task = std::function<void()>;
    void Push(Task task);
    // Waits for a task; returns false without one once the queue is stopped.
    bool Pop(Task& task);
    void Stop();
    void Restart();
    size_t Size() const;

   private:
    mutable std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<Task> tasks_;
    bool stopped_ = false;
  };

  WorkerPool();
  void WorkerLoop();

  std::vector<std::thread> threads_;
  TaskQueue queue_;
  mutable std::mutex startStopMutex_;
  std::atomic<bool> running_{false};
};

}  // namespace minilib
