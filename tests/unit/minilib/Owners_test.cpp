// The library and COM owners: one release per reference, typed exports, the caller's last error kept.
#include <gtest/gtest.h>

#include <utility>

#include "minilib/ComPtr.h"
#include "minilib/ScopedHandle.h"
#include "minilib/ScopedLibrary.h"

namespace {

TEST(ScopedHandle, MoveAssignClosesWhatWasHeldOnceAndKeepsTheDeleter) {
  static int closed = 0;
  closed = 0;
  auto count = [](HANDLE) { ++closed; };
  {
    minilib::ScopedHandle a(reinterpret_cast<HANDLE>(0x10), count);
    minilib::ScopedHandle b(reinterpret_cast<HANDLE>(0x20), count);
    a = std::move(b);  // closes 0x10
    EXPECT_EQ(closed, 1);
    a = std::move(a);  // self-move keeps it
    EXPECT_EQ(a.Get(), reinterpret_cast<HANDLE>(0x20));
  }
  EXPECT_EQ(closed, 2);  // 0x20 once, by `a`; `b` holds nothing
}

TEST(ScopedLibrary, TypedExportsAndFailedLoadsKeepTheirError) {
  using GetTickCountFn = DWORD(WINAPI*)();
  minilib::ScopedLibrary kernel = minilib::ScopedLibrary::Loaded(L"kernel32.dll");
  ASSERT_TRUE(kernel);
  GetTickCountFn tick = kernel.GetProc<GetTickCountFn>("GetTickCount");
  ASSERT_NE(tick, nullptr);
  EXPECT_GT(tick(), 0u);
  EXPECT_EQ(kernel.GetProc<GetTickCountFn>("NoSuchExport"), nullptr);

  minilib::ScopedLibrary missing = minilib::ScopedLibrary::Load(L"qvx_no_such_library.dll");
  EXPECT_FALSE(missing);
  EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
  EXPECT_EQ(missing.GetProc<GetTickCountFn>("GetTickCount"), nullptr);

  // Moving hands the one reference over; releasing keeps the caller's last error.
  minilib::ScopedLibrary moved(std::move(kernel));
  EXPECT_FALSE(kernel);
  ::SetLastError(ERROR_ACCESS_DENIED);
  moved.Reset();
  EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
}

class Counted : public IUnknown {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references; }
  ULONG STDMETHODCALLTYPE Release() override { return --references; }
  ULONG references = 1;
};

HRESULT Create(Counted* source, IUnknown** out) {
  source->AddRef();
  *out = source;
  return S_OK;
}

TEST(ComPtr, ReleasesEachReferenceOnce) {
  Counted first;
  Counted second;
  {
    minilib::ComPtr<IUnknown> pointer;
    ASSERT_EQ(Create(&first, &pointer), S_OK);
    EXPECT_EQ(first.references, 2u);
    // Reusing the owner as an out parameter releases what it held.
    ASSERT_EQ(Create(&second, &pointer), S_OK);
    EXPECT_EQ(first.references, 1u);
    minilib::ComPtr<IUnknown> moved(std::move(pointer));
    EXPECT_FALSE(pointer);
    EXPECT_EQ(second.references, 2u);
  }
  EXPECT_EQ(second.references, 1u);

  minilib::ComPtr<IUnknown> kept;
  ASSERT_EQ(Create(&first, &kept), S_OK);
  IUnknown* raw = kept.Take();
  EXPECT_FALSE(kept);
  EXPECT_EQ(first.references, 2u);  // the caller owns it now
  raw->Release();
}

}  // namespace
