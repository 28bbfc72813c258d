/*
 * Checks how minilib::Callback shares its bound callable: copies share one binder, which is
 * destroyed with the last copy. Every Callback object counts one CBChecker, a moved-from one
 * included. Live counts are compared with a baseline read at each test's start, so instances left
 * alive by other tests do not change the result. It also covers calling an empty callback,
 * assignment and the leak report line.
 */
#include "minilib/Callback.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

using minilib::BinderBase;
using minilib::Callback;
using minilib::CBChecker;
using minilib::LiveInstanceCounter;

TEST(Callback, CopiesShareOneBinderDestroyedWithTheLastCopy) {
  const long binders = BinderBase::LiveCount();
  const long checkers = CBChecker::LiveCount();
  auto token = std::make_shared<int>(0);
  int calls = 0;
  {
    Callback<void()> first([token, &calls] { ++calls; });
    EXPECT_EQ(BinderBase::LiveCount(), binders + 1);
    Callback<void()> second = first;
    Callback<void()> third(second);
    Callback<void()> moved(std::move(third));
    EXPECT_EQ(BinderBase::LiveCount(), binders + 1);
    // The count is four, not three: the moved-from third still holds its checker.
    EXPECT_EQ(CBChecker::LiveCount(), checkers + 4);
    // The three sharers are first, second and moved; third gave its share up in the move.
    EXPECT_EQ(first.ShareCount(), 3);
    EXPECT_FALSE(third);
    first();
    second();
    moved();
    EXPECT_EQ(calls, 3);
    // One reference is the test's own and one is the single capture inside the shared binder, so
    // copying a Callback never copied the lambda.
    EXPECT_EQ(token.use_count(), 2);
  }
  EXPECT_EQ(token.use_count(), 1);  // the bound callable is gone with the binder
  EXPECT_EQ(BinderBase::LiveCount(), binders);
  EXPECT_EQ(CBChecker::LiveCount(), checkers);
}

TEST(Callback, CallingAnEmptyCallbackIsAnError) {
  Callback<void()> empty;
  EXPECT_FALSE(empty);
  EXPECT_THROW(empty(), std::bad_function_call);
}

TEST(Callback, AssignmentReleasesThePreviousBinder) {
  const long binders = BinderBase::LiveCount();
  Callback<void()> a([] {});
  Callback<void()> b([] {});
  EXPECT_EQ(BinderBase::LiveCount(), binders + 2);
  a = b;
  // The binder that a held before is freed, leaving only b's, now shared by both.
  EXPECT_EQ(BinderBase::LiveCount(), binders + 1);
  EXPECT_EQ(b.ShareCount(), 2);
}

TEST(LiveInstanceCounter, LeakLineOnlyForPositiveCounts) {
  EXPECT_EQ(LiveInstanceCounter::LeakLine(1, "CBChecker"),
            "*** Leaked objects detected: 1 instance(s) of class CBChecker\n");
  EXPECT_EQ(LiveInstanceCounter::LeakLine(12, "BinderBase"),
            "*** Leaked objects detected: 12 instance(s) of class BinderBase\n");
  // Zero and negative counts produce no line at all.
  EXPECT_EQ(LiveInstanceCounter::LeakLine(0, "CBChecker"), "");
  EXPECT_EQ(LiveInstanceCounter::LeakLine(-1, "CBChecker"), "");
}

}  // namespace
