// Move-only owner of a loaded module, with typed access to its exports.
#pragma once

#include <windows.h>

#include <type_traits>
#include <utility>

namespace minilib {

class ScopedLibrary {
 public:
  ScopedLibrary() = default;
  // Owns `module` (one reference, released with FreeLibrary).
  explicit ScopedLibrary(HMODULE module) : module_(module) {}
  ScopedLibrary(const ScopedLibrary&) = delete;
  ScopedLibrary& operator=(const ScopedLibrary&) = delete;
  ScopedLibrary(ScopedLibrary&& other) noexcept : module_(std::exchange(other.module_, nullptr)) {}
  ScopedLibrary& operator=(ScopedLibrary&& other) noexcept {
    if (this != &other) Reset(std::exchange(other.module_, nullptr));
    return *this;
  }
  ~ScopedLibrary() { Reset(); }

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

  HMODULE Get() const { return module_; }
  explicit operator bool() const { return module_ != nullptr; }

  // The export `name` as a pointer of type `Fn`; null when the module has no such export (or
  // nothing is loaded). The one place where the untyped export becomes a typed function.
  template <typename Fn>
  Fn GetProc(const char* name) const {
    static_assert(std::is_pointer_v<Fn> && std::is_function_v<std::remove_pointer_t<Fn>>,
                  "GetProc gives function pointers");
    if (!module_) return nullptr;
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(::GetProcAddress(module_, name)));
  }

  // Releases the module (keeping the caller's last error) and owns `module`.
  void Reset(HMODULE module = nullptr) {
    if (module_ && module_ != module) {
      DWORD error = ::GetLastError();
      ::FreeLibrary(module_);
      ::SetLastError(error);
    }
    module_ = module;
  }

 private:
  HMODULE module_ = nullptr;
};

}  // namespace minilib
