/*
 * Tests the per-thread current error. Fail sets it and returns the code, Get leaves it set, and
 * Take clears it. A second thread neither sees nor replaces the first thread's error.
 */
#include "error_info.h"

#include <gtest/gtest.h>

#include <optional>
#include <thread>

namespace orvex {
namespace {

class ErrorInfoTest : public ::testing::Test {
 protected:
  // The error is thread_local and the tests run on one thread, so each test starts and ends with
  // it cleared.
  void SetUp() override { ClearErrorInfo(); }
  void TearDown() override { ClearErrorInfo(); }
};

TEST_F(ErrorInfoTest, FailSetsTheCurrentErrorAndReturnsTheCode) {
  EXPECT_EQ(GetErrorInfo(), std::nullopt);
  EXPECT_EQ(Fail(E_INVALIDARG, "The Job Name is invalid.", "OrvexSvc.OrvexJob", "IOrvexJob"),
            E_INVALIDARG);
  const ErrorInfo expected{"The Job Name is invalid.", "OrvexSvc.OrvexJob", "IOrvexJob"};
  EXPECT_EQ(GetErrorInfo(), expected);
  EXPECT_EQ(GetErrorInfo(), expected) << "GetErrorInfo must leave the error set";
  EXPECT_EQ(TakeErrorInfo(), expected);
  EXPECT_EQ(TakeErrorInfo(), std::nullopt) << "TakeErrorInfo must clear";
}

TEST_F(ErrorInfoTest, SetReplacesAndClearRemoves) {
  SetErrorInfo({"first", "A", "IA"});
  SetErrorInfo({"second", "B", "IB"});
  EXPECT_EQ(GetErrorInfo()->description, "second");
  ClearErrorInfo();
  EXPECT_EQ(GetErrorInfo(), std::nullopt);
}

// The spawned thread starts with no error, and its own Fail and Take leave the main thread's error
// in place.
TEST_F(ErrorInfoTest, EachThreadHasItsOwnCurrentError) {
  Fail(E_FAIL, "main thread", "OrvexSvc.OrvexJob", "IOrvexJob");
  std::optional<ErrorInfo> seen_by_other;
  std::optional<ErrorInfo> other_after_set;
  std::thread other([&] {
    seen_by_other = GetErrorInfo();
    Fail(E_ACCESSDENIED, "other thread", "OrvexSvc.OrvexEvent", "IOrvexEvent");
    other_after_set = TakeErrorInfo();
  });
  other.join();
  EXPECT_EQ(seen_by_other, std::nullopt);
  ASSERT_TRUE(other_after_set.has_value());
  EXPECT_EQ(other_after_set->description, "other thread");
  ASSERT_TRUE(GetErrorInfo().has_value());
  EXPECT_EQ(GetErrorInfo()->description, "main thread");
}

}  // namespace
}  // namespace orvex
