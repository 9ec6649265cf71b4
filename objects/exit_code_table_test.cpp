/*
 * Tests the exit-code conversions. It checks that rows are read in index order whatever the shared
 * lower bound is, that a type fault is reported before a bounds mismatch, and that the zero-based
 * arrays built from a table read back into the same table. As the bounds cases show, the second
 * argument of I4Array and BstrArray sets the array's lower bound.
 */
#include "objects/exit_code_table.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "automation/array_testing.h"
#include "automation/safearray.h"

namespace orvex {
namespace {

using testing::BstrArray;
using testing::I4Array;

TEST(ExitCodeTableTest, ReadsRowsFromTheLowerToTheUpperBound) {
  // All four arrays start at index 5, yet rows[0] holds the element at index 5: rows follow index
  // order, not absolute indices. The -1 code and the type 7 exercise the unsigned cast and the
  // rule that types are kept as given.
  const ExitCodeRows read = ReadExitCodeArrays(I4Array({0, -1, 3}, 5), I4Array({1, 2, 7}, 5),
                                               BstrArray({"  OK ", "Crash", ""}, 5),
                                               BstrArray({" as is ", "", "odd type"}, 5));
  ASSERT_FALSE(read.error.has_value());
  ASSERT_EQ(read.rows.size(), 3u);
  EXPECT_EQ(read.rows[0].code, 0u);
  EXPECT_EQ(read.rows[0].entry, (ExitCodeEntry{1, "OK", " as is "}));  // name trimmed only
  EXPECT_EQ(read.rows[1].code, 0xFFFFFFFFu);                           // codes are unsigned
  EXPECT_EQ(read.rows[2].entry, (ExitCodeEntry{7, "", "odd type"}));   // types kept as given

  // Four empty arrays are valid input; they yield no rows and no error.
  const ExitCodeRows empty =
      ReadExitCodeArrays(I4Array({}), I4Array({}), BstrArray({}), BstrArray({}));
  EXPECT_FALSE(empty.error.has_value());
  EXPECT_TRUE(empty.rows.empty());
}

TEST(ExitCodeTableTest, RefusesWrongTypesBeforeInconsistentBounds) {
  // A VT_ARRAY|VT_VARIANT array that holds a string has the right content but the wrong element
  // type, so it must be refused.
  const Variant variants =
      Variant::FromArray(SafeArray::FromVariants({Variant::FromBstr("x")}).value());
  // A 16-bit integer array, refused where a codes array of VT_I4 is required.
  const Variant shorts = Variant::FromArray(SafeArray::FromI2s({1}).value());
  // Each case names what is wrong and the single error it must produce.
  const struct {
    const char* what;
    Variant codes, types, names, comments;
    ExitCodeArraysError error;
  } cases[] = {
      {"names as VARIANTs", I4Array({1}), I4Array({1}), variants, BstrArray({""}),
       ExitCodeArraysError::kWrongTypes},
      {"codes as 16-bit", shorts, I4Array({1}), BstrArray({""}), BstrArray({""}),
       ExitCodeArraysError::kWrongTypes},
      {"types as strings", I4Array({1}), BstrArray({"1"}), BstrArray({""}), BstrArray({""}),
       ExitCodeArraysError::kWrongTypes},
      {"a scalar", Variant::FromI4(1), I4Array({1}), BstrArray({""}), BstrArray({""}),
       ExitCodeArraysError::kWrongTypes},
      {"empty comments", I4Array({1}), I4Array({1}), BstrArray({""}), Variant(),
       ExitCodeArraysError::kWrongTypes},
      {"wrong type and wrong count", I4Array({1, 2}), I4Array({1}), variants, BstrArray({""}),
       ExitCodeArraysError::kWrongTypes},
      {"counts differ", I4Array({1, 2}), I4Array({1, 2}), BstrArray({"a"}), BstrArray({"a", "b"}),
       ExitCodeArraysError::kBoundsDiffer},
      {"lower bounds differ", I4Array({1}, 1), I4Array({1}), BstrArray({""}), BstrArray({""}),
       ExitCodeArraysError::kBoundsDiffer},
      {"shifted comments", I4Array({1, 2}), I4Array({1, 2}), BstrArray({"", ""}),
       BstrArray({"", ""}, -1), ExitCodeArraysError::kBoundsDiffer},
  };
  // The "wrong type and wrong count" case has both faults and expects kWrongTypes, because types
  // are checked first.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const ExitCodeRows read = ReadExitCodeArrays(c.codes, c.types, c.names, c.comments);
    EXPECT_EQ(read.error, c.error);
    // A refused call never returns the rows it could have read.
    EXPECT_TRUE(read.rows.empty());
  }
}

TEST(ExitCodeTableTest, ArraysAreZeroBasedInTableOrder) {
  ExitCodeTable table;
  // Inserted out of order, with the largest code first. The map orders by unsigned value, so
  // 0xFFFFFFFF comes out last, as -1.
  table[0xFFFFFFFFu] = {2, "Killed", "by signal"};
  table[0] = {1, "OK", ""};
  table[5] = {2, "Busy", "retry later"};
  const ExitCodeArraysResult out = ExitCodeArrays(table);
  ASSERT_FALSE(out.failed_array.has_value());
  // The codes come out as {0, 5, -1}: ascending in table order and zero-based, whatever order they
  // were inserted in.
  EXPECT_EQ(out.arrays.codes, I4Array({0, 5, -1}));
  EXPECT_EQ(out.arrays.types, I4Array({1, 2, 2}));
  EXPECT_EQ(out.arrays.names, BstrArray({"OK", "Busy", "Killed"}));
  EXPECT_EQ(out.arrays.comments, BstrArray({"", "retry later", "by signal"}));

  // What the arrays hold reads back into the same table.
  const ExitCodeRows read =
      ReadExitCodeArrays(out.arrays.codes, out.arrays.types, out.arrays.names, out.arrays.comments);
  ExitCodeTable again;
  // Rebuilding from the read rows must give back the original table, the 0xFFFFFFFF code included.
  for (const ExitCodeRow& row : read.rows) again[row.code] = row.entry;
  EXPECT_EQ(again, table);
}

}  // namespace
}  // namespace orvex
