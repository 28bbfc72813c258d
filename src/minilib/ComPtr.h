// Move-only owner of one COM interface pointer: Release on destruction or reset.
#pragma once

#include <unknwn.h>

#include "minilib/UniqueOwner.h"

namespace minilib {

template <typename T>
void ReleaseInterface(T* pointer) {
  pointer->Release();
}

template <typename T>
class ComPtr : public UniqueOwner<T*, &ReleaseInterface<T>> {
 public:
  ComPtr() = default;
  // Takes over the reference the caller holds (as an out parameter would have handed it over).
  explicit ComPtr(T* pointer) : ComPtr::UniqueOwner(pointer) {}

  T* operator->() const { return this->Get(); }

  // For out parameters (CoCreateInstance, CreateXmlReader, QueryInterface): releases what is held
  // first, so that reusing an owner never leaks the earlier interface.
  T** operator&() { return this->Receive(); }
  // The same address typed for the factories that take void** with an interface id.
  void** ReceiveVoid() { return reinterpret_cast<void**>(this->Receive()); }
};

}  // namespace minilib
