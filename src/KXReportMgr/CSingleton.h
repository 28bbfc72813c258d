// Process-wide instance of T, created on first use by whichever thread gets there first.
#pragma once

#include <windows.h>

#include <atomic>

namespace utils {

template <class T>
class CSingleton {
 public:
  static T& Instance() {
    T* current = instance_.load(std::memory_order_acquire);
    if (current != nullptr && current != Marker()) return *current;
    T* expected = nullptr;
    if (instance_.compare_exchange_strong(expected, Marker())) {
      // The function-local static registers its destruction at process exit.
      static T object;
      instance_.exchange(&object);
      return object;
    }
    while ((current = instance_.load(std::memory_order_acquire)) == Marker()) ::SwitchToThread();
    return *current;
  }

 private:
  static T* Marker() { return reinterpret_cast<T*>(uintptr_t{1}); }
  static inline std::atomic<T*> instance_{nullptr};
};

}  // namespace utils
