/*
 * Checks when ScopedHandle calls its deleter: never for null or INVALID_HANDLE_VALUE, once for
 * each real handle it still owns, and not for a handle given up through Take. Close must also
 * leave the caller's last error unchanged.
 */
#include "minilib/ScopedHandle.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

std::vector<HANDLE> g_closed;
void Record(HANDLE h) { g_closed.push_back(h); }
// The fake values are never real handles, and Record only logs them, so nothing is actually
// closed.
HANDLE Fake(uintptr_t v) { return reinterpret_cast<HANDLE>(v); }

TEST(ScopedHandle, DeleterRunsOnceForRealHandlesOnly) {
  g_closed.clear();
  { minilib::ScopedHandle none(nullptr, Record); }
  { minilib::ScopedHandle invalid(INVALID_HANDLE_VALUE, Record); }
  EXPECT_TRUE(g_closed.empty());
  {
    minilib::ScopedHandle h(Fake(0x10), Record);
    h.Reset(Fake(0x20));  // closes the first
    minilib::ScopedHandle moved(std::move(h));
    // A moved-from ScopedHandle holds INVALID_HANDLE_VALUE, so its destructor calls nothing.
    EXPECT_EQ(h.Get(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(moved.Get(), Fake(0x20));
    minilib::ScopedHandle taken(Fake(0x30), Record);
    EXPECT_EQ(taken.Take(), Fake(0x30));  // never closed
  }
  // 0x10 is closed by Reset and 0x20 when moved leaves scope. 0x30 was taken, so it never appears.
  EXPECT_EQ(g_closed, (std::vector<HANDLE>{Fake(0x10), Fake(0x20)}));
}

TEST(ScopedHandle, ClosingKeepsTheCallersLastError) {
  minilib::ScopedHandle event(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  ASSERT_TRUE(event);
  ::SetLastError(ERROR_ACCESS_DENIED);
  event.Close();
  EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_FALSE(event);
}

}  // namespace
