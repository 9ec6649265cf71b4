/*
 * Checks that the default and Ok statuses succeed and that Error keeps its message with errno 0.
 * Also checks that FromErrno joins the operation and the errno text with ": ", and that Result
 * reports either its value or its error.
 */
#include "status.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

namespace orvex {
namespace {

TEST(StatusTest, OkAndErrors) {
  EXPECT_TRUE(Status().ok());
  EXPECT_TRUE(Status::Ok().ok());

  const Status plain = Status::Error("hive is damaged");
  EXPECT_FALSE(plain.ok());
  EXPECT_EQ(plain.message(), "hive is damaged");
  EXPECT_EQ(plain.sys_errno(), 0);

  const Status sys = Status::FromErrno("open /var/lib/orvex/ServerLog", ENOENT);
  EXPECT_FALSE(sys.ok());
  // The expected text is the C library's strerror message for ENOENT.
  EXPECT_EQ(sys.message(), "open /var/lib/orvex/ServerLog: No such file or directory");
  EXPECT_EQ(sys.sys_errno(), ENOENT);
}

TEST(StatusTest, ResultHoldsAValueOrAnError) {
  Result<std::string> value(std::string("text"));
  ASSERT_TRUE(value.ok());
  EXPECT_EQ(*value, "text");
  EXPECT_EQ(value->size(), 4u);
  // A Result holding a value carries a default, OK status.
  EXPECT_TRUE(value.status().ok());

  Result<std::string> error(Status::FromErrno("read", EIO));
  EXPECT_FALSE(error.ok());
  EXPECT_EQ(error.status().sys_errno(), EIO);
}

}  // namespace
}  // namespace orvex
