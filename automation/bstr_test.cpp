/*
 * Checks that Bstr keeps a null string apart from an empty one through every constructor, copy,
 * move and assignment, that ordering puts null before any text, and that Utf16Length counts code
 * units.
 */
#include "bstr.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace orvex {
namespace {

TEST(BstrTest, NullAndEmptyStayDistinct) {
  const Bstr null_default;
  // A nullptr literal and a null const char* both give null, through different constructors.
  const Bstr null_from_nullptr = nullptr;
  const char* no_text = nullptr;
  const Bstr null_from_pointer = no_text;
  const Bstr empty = "";
  const Bstr empty_from_string = std::string();

  EXPECT_TRUE(null_default.is_null());
  EXPECT_TRUE(null_from_nullptr.is_null());
  EXPECT_TRUE(null_from_pointer.is_null());
  EXPECT_FALSE(empty.is_null());
  EXPECT_FALSE(empty_from_string.is_null());

  EXPECT_EQ(null_default.str(), "");
  EXPECT_EQ(empty.str(), "");
  // Null and empty read the same through str() but still compare unequal.
  EXPECT_NE(null_default, empty);
  EXPECT_EQ(null_default, null_from_pointer);
  EXPECT_EQ(empty, empty_from_string);
}

TEST(BstrTest, CopiesAndMovesKeepNullness) {
  Bstr null_source;
  Bstr empty_source = "";
  Bstr null_copy = null_source;
  Bstr empty_copy = empty_source;
  EXPECT_TRUE(null_copy.is_null());
  EXPECT_FALSE(empty_copy.is_null());

  Bstr null_moved = std::move(null_copy);
  Bstr empty_moved = std::move(empty_copy);
  EXPECT_TRUE(null_moved.is_null());
  EXPECT_FALSE(empty_moved.is_null());

  Bstr assigned = "text";
  // Assigning a null Bstr over text makes the target null, not empty.
  assigned = null_source;
  EXPECT_TRUE(assigned.is_null());
}

TEST(BstrTest, OrdersNullFirstThenByText) {
  // The defaulted <=> compares the optional members, and an empty optional orders first.
  EXPECT_LT(Bstr(), Bstr(""));
  EXPECT_LT(Bstr(""), Bstr("a"));
  EXPECT_LT(Bstr("a"), Bstr("b"));
  EXPECT_EQ(Bstr("abc"), "abc");
}

TEST(BstrTest, Utf16LengthCountsCodeUnits) {
  EXPECT_EQ(Bstr().Utf16Length(), 0u);
  EXPECT_EQ(Bstr("").Utf16Length(), 0u);
  EXPECT_EQ(Bstr("Job 1").Utf16Length(), 5u);
  // Three ASCII units plus one unit for the two-byte é give 4.
  EXPECT_EQ(Bstr("caf\xC3\xA9").Utf16Length(), 4u);       // é is one unit, two bytes
  EXPECT_EQ(Bstr("\xF0\x9F\x98\x80").Utf16Length(), 2u);  // U+1F600 is a surrogate pair
  EXPECT_EQ(Bstr("a\xFF"
                 "b")
                .Utf16Length(),
            3u);  // a bad byte becomes U+FFFD
}

}  // namespace
}  // namespace orvex
