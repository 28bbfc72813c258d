// Move-only owner of a loaded module, with typed access to its exports.
#pragma once

#include <windows.h>

#include <type_traits>

#include "minilib/UniqueOwner.h"

namespace minilib {

// Imported functions have no constant address: the owner calls FreeLibrary through this.
inline void FreeLibraryReference(HMODULE module) { ::FreeLibrary(module); }

class ScopedLibrary : public UniqueOwner<HMODULE, &FreeLibraryReference> {
 public:
  ScopedLibrary() = default;
  // Owns `module` (one reference, released with FreeLibrary).
  explicit ScopedLibrary(HMODULE module) : UniqueOwner(module) {}

  // LoadLibraryExW; an empty owner with the last error set when the module cannot be loaded.
  static ScopedLibrary Load(const wchar_t* path, DWORD flags = 0) {
    return ScopedLibrary(::LoadLibraryExW(path, nullptr, flags));
  }
  // A module the process has loaded already, with a reference of its own (so that it stays
  // loaded while this owner lives); empty when it is not loaded.
  static ScopedLibrary Loaded(const wchar_t* name) {
    HMODULE module = nullptr;
    if (!::GetModuleHandleExW(0, name, &module)) module = nullptr;
    return ScopedLibrary(module);
  }

  // The export `name` as a pointer of type `Fn`; null when the module has no such export (or
  // nothing is loaded). The one place where the untyped export becomes a typed function.
  template <typename Fn>
  Fn GetProc(const char* name) const {
    static_assert(std::is_pointer_v<Fn> && std::is_function_v<std::remove_pointer_t<Fn>>,
                  "GetProc gives function pointers");
    if (!Get()) return nullptr;
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(::GetProcAddress(Get(), name)));
  }
};

}  // namespace minilib
