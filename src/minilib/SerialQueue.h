// Runs posted callbacks one at a time, in the order they were posted, on one thread of its own.
// For work whose order matters and whose sender must never wait for it (report events): the
// sender only takes the queue's lock for the time of a push.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <thread>

#include "minilib/Callback.h"

namespace minilib {

class SerialQueue {
 public:
  SerialQueue() = default;
  // Stop(): queued callbacks are dropped, a running one is waited for.
  ~SerialQueue();
  SerialQueue(const SerialQueue&) = delete;
  SerialQueue& operator=(const SerialQueue&) = delete;

  // Queues a copy of `callback` behind everything posted before; the thread starts with the first
  // post. Returns false (and drops the callback) once the queue is stopped.
  bool Post(const Callback<void()>& callback);

  // Waits until everything posted so far has run, for at most `bound`. True when the queue ran
  // dry in time. Posting goes on working; Stop() is what ends the queue.
  bool Drain(std::chrono::milliseconds bound);

  // No callback starts any more: those still queued are dropped, a running one finishes first
  // (the thread is joined). Later posts are refused. Harmless twice.
  void Stop();

  // Callbacks queued and not yet started.
  size_t Pending() const;

 private:
  void Run();

  mutable std::mutex mutex_;
  std::condition_variable work_;  // a callback was queued, or the queue stopped
  std::condition_variable idle_;  // nothing queued and nothing running
  std::deque<Callback<void()>> queue_;
  bool busy_ = false;
  bool stopped_ = false;
  std::thread thread_;
};

}  // namespace minilib
