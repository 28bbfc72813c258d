/*
 * Keeps the resource source in one process-wide state and answers existence and read requests from
 * it. An open zip archive comes first; otherwise files below the configured folder are used; with
 * neither, no resource exists. Names are converted for each source: archive entries become UTF-8
 * with forward slashes, and file names become backslash paths joined to the folder. The setters
 * fill the state before use, and ResetResources clears all of it at once.
 */
#include "ui/Resources.h"

#include <algorithm>

#include "minilib/ScopedHandle.h"
#include "minilib/TextConv.h"
#include "ui/ZipArchive.h"

namespace ui {

namespace {

// Shared by every function here; both ResourceExists and ReadResource consult the archive before
// the path.
struct ResourceState {
  ZipArchive archive;
  std::wstring path;
  HINSTANCE module = nullptr;
  TextTable texts;
};

// A function-local static, so the state is built on first call rather than during static
// initialisation.
ResourceState& State() {
  static ResourceState state;
  return state;
}

// Archive entries always use '/'; callers may write either separator.
std::string EntryName(const std::wstring& name) {
  // For example, L"img\\logo.png" becomes "img/logo.png" in UTF-8.
  std::string entry = minilib::WideToUtf8(name);
  std::replace(entry.begin(), entry.end(), '\\', '/');
  return entry;
}

std::wstring FilePath(const std::wstring& name) {
  std::wstring path = State().path;
  // A separator is added only when the folder lacks one: "C:\skin" and "img/logo.png" give
  // "C:\skin\img\logo.png".
  if (!path.empty() && path.back() != L'\\' && path.back() != L'/') path += L'\\';
  std::wstring relative = name;
  std::replace(relative.begin(), relative.end(), L'/', L'\\');
  return path + relative;
}

bool ReadWholeFile(const std::wstring& path, std::vector<uint8_t>& out) {
  minilib::ScopedHandle file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  // A missing or unopenable file fails here; ReadResource has already cleared `out`.
  if (!file) return false;
  LARGE_INTEGER size{};
  // Resources are small; anything past 256 MiB is not one of ours.
  if (!::GetFileSizeEx(file.Get(), &size) || size.QuadPart > (256LL << 20)) return false;
  // The buffer is sized first so one ReadFile fills it; the 256 MiB bound keeps the DWORD cast
  // below from truncating.
  out.resize(static_cast<size_t>(size.QuadPart));
  DWORD read = 0;
  // An empty file skips the read and succeeds with an empty buffer; a failed or short read clears
  // `out`, so no partial bytes are returned.
  if (!out.empty() && (!::ReadFile(file.Get(), out.data(), static_cast<DWORD>(out.size()), &read, nullptr) ||
                       read != out.size())) {
    out.clear();
    return false;
  }
  return true;
}

}  // namespace

bool SetResourceZip(const void* data, size_t size) { return State().archive.Open(data, size); }

void SetResourcePath(const std::wstring& folder) { State().path = folder; }

const std::wstring& GetResourcePath() { return State().path; }

void SetResourceInstance(HINSTANCE module) { State().module = module; }

HINSTANCE GetResourceInstance() {
  // Falls back to the executable's own module while none has been set.
  return State().module != nullptr ? State().module : ::GetModuleHandleW(nullptr);
}

bool ResourceExists(const std::wstring& name) {
  if (name.empty()) return false;
  if (State().archive.IsOpen()) return State().archive.Has(EntryName(name));
  // Without an archive or a folder there is no source: never fall back to the current directory.
  if (State().path.empty()) return false;
  DWORD attributes = ::GetFileAttributesW(FilePath(name).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool ReadResource(const std::wstring& name, std::vector<uint8_t>& out) {
  out.clear();
  if (name.empty()) return false;
  // With an archive open the folder is never consulted, even when the entry is absent.
  if (State().archive.IsOpen()) return State().archive.Read(EntryName(name), out);
  if (State().path.empty()) return false;
  return ReadWholeFile(FilePath(name), out);
}

TextTable& Texts() { return State().texts; }

void ResetResources() {
  ResourceState& state = State();
  state.archive.Close();
  state.path.clear();
  state.module = nullptr;
  state.texts.Clear();
}

}  // namespace ui
