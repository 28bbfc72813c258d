// Move-only owner of one COM interface pointer: Release on destruction or reset.
#pragma once

#include <unknwn.h>

#include <utility>

namespace minilib {

template <typename T>
class ComPtr {
 public:
  ComPtr() = default;
  // Takes over the reference the caller holds (as an out parameter would have handed it over).
  explicit ComPtr(T* pointer) : pointer_(pointer) {}
  ComPtr(const ComPtr&) = delete;
  ComPtr& operator=(const ComPtr&) = delete;
  ComPtr(ComPtr&& other) noexcept : pointer_(std::exchange(other.pointer_, nullptr)) {}
  ComPtr& operator=(ComPtr&& other) noexcept {
    if (this != &other) Reset(std::exchange(other.pointer_, nullptr));
    return *this;
  }
  ~ComPtr() { Reset(); }

  T* Get() const { return pointer_; }
  T* operator->() const { return pointer_; }
  explicit operator bool() const { return pointer_ != nullptr; }

  // For out parameters (CoCreateInstance, CreateXmlReader, QueryInterface): releases what is held
  // first, so that reusing an owner never leaks the earlier interface.
  T** operator&() {
    Reset();
    return &pointer_;
  }
  // The same address typed for the factories that take void** with an interface id.
  void** ReceiveVoid() { return reinterpret_cast<void**>(&*this); }

  void Reset(T* pointer = nullptr) {
    if (pointer_ && pointer_ != pointer) pointer_->Release();
    pointer_ = pointer;
  }
  // Gives up the reference: the caller releases it.
  [[nodiscard]] T* Take() { return std::exchange(pointer_, nullptr); }

 private:
  T* pointer_ = nullptr;
};

}  // namespace minilib
