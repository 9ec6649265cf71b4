/*
 * Tests the conversion between an ExitCodeTable and four parallel array variants holding codes,
 * types, names and comments. ReadExitCodeArrays walks the arrays from their lower to their upper
 * bound into rows, or reports an error and gives no rows. ExitCodeArrays turns a table into
 * zero-based arrays in the table's key order. The last test reads those arrays back and checks
 * that the round trip rebuilds the same table.
 */
#include "exec/exit_code_table.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "automation/safearray.h"

namespace orvex {
namespace {

// Builds an array variant of 32-bit integers whose first index is lbound, unwrapping the creation
// result with value().
Variant I4s(std::vector<int32_t> values, int32_t lbound = 0) {
  return Variant::FromArray(SafeArray::FromI4s(std::move(values), lbound).value());
}
// The strings become Bstr through the vector's range constructor before the array is built.
Variant Bstrs(std::vector<std::string> values, int32_t lbound = 0) {
  return Variant::FromArray(
      SafeArray::FromBstrs(std::vector<Bstr>(values.begin(), values.end()), lbound).value());
}

TEST(ExitCodeTableTest, ReadsRowsFromTheLowerToTheUpperBound) {
  // All four arrays start at index 5, showing that rows follow the arrays' bounds rather than
  // index 0.
  const ExitCodeRows read =
      ReadExitCodeArrays(I4s({0, -1, 3}, 5), I4s({1, 2, 7}, 5), Bstrs({"  OK ", "Crash", ""}, 5),
                         Bstrs({" as is ", "", "odd type"}, 5));
  ASSERT_FALSE(read.error.has_value());
  ASSERT_EQ(read.rows.size(), 3u);
  EXPECT_EQ(read.rows[0].code, 0u);
  EXPECT_EQ(read.rows[0].entry, (ExitCodeEntry{1, "OK", " as is "}));  // name trimmed only
  EXPECT_EQ(read.rows[1].code, 0xFFFFFFFFu);                           // codes are unsigned
  EXPECT_EQ(read.rows[2].entry, (ExitCodeEntry{7, "", "odd type"}));   // types kept as given

  // Zero-length arrays read as no rows and no error.
  const ExitCodeRows empty = ReadExitCodeArrays(I4s({}), I4s({}), Bstrs({}), Bstrs({}));
  EXPECT_FALSE(empty.error.has_value());
  EXPECT_TRUE(empty.rows.empty());
}

TEST(ExitCodeTableTest, RefusesWrongTypesBeforeInconsistentBounds) {
  const Variant variants =
      Variant::FromArray(SafeArray::FromVariants({Variant::FromBstr("x")}).value());
  const Variant shorts = Variant::FromArray(SafeArray::FromI2s({1}).value());
  // The "wrong type and wrong count" row has both faults yet expects kWrongTypes, which shows that
  // types are checked before bounds. "shifted comments" has as many elements as the others but
  // starts at -1, so lower bounds are compared as well as counts.
  const struct {
    const char* what;
    Variant codes, types, names, comments;
    ExitCodeArraysError error;
  } cases[] = {
      {"names as VARIANTs", I4s({1}), I4s({1}), variants, Bstrs({""}),
       ExitCodeArraysError::kWrongTypes},
      {"codes as 16-bit", shorts, I4s({1}), Bstrs({""}), Bstrs({""}),
       ExitCodeArraysError::kWrongTypes},
      {"types as strings", I4s({1}), Bstrs({"1"}), Bstrs({""}), Bstrs({""}),
       ExitCodeArraysError::kWrongTypes},
      {"a scalar", Variant::FromI4(1), I4s({1}), Bstrs({""}), Bstrs({""}),
       ExitCodeArraysError::kWrongTypes},
      {"empty comments", I4s({1}), I4s({1}), Bstrs({""}), Variant(),
       ExitCodeArraysError::kWrongTypes},
      {"wrong type and wrong count", I4s({1, 2}), I4s({1}), variants, Bstrs({""}),
       ExitCodeArraysError::kWrongTypes},
      {"counts differ", I4s({1, 2}), I4s({1, 2}), Bstrs({"a"}), Bstrs({"a", "b"}),
       ExitCodeArraysError::kBoundsDiffer},
      {"lower bounds differ", I4s({1}, 1), I4s({1}), Bstrs({""}), Bstrs({""}),
       ExitCodeArraysError::kBoundsDiffer},
      {"shifted comments", I4s({1, 2}), I4s({1, 2}), Bstrs({"", ""}), Bstrs({"", ""}, -1),
       ExitCodeArraysError::kBoundsDiffer},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const ExitCodeRows read = ReadExitCodeArrays(c.codes, c.types, c.names, c.comments);
    EXPECT_EQ(read.error, c.error);
    // Every failing read must also give no rows.
    EXPECT_TRUE(read.rows.empty());
  }
}

TEST(ExitCodeTableTest, ArraysAreZeroBasedInTableOrder) {
  ExitCodeTable table;
  // Entries go in out of order, and the arrays come out by key, 0, 5 then 0xFFFFFFFF. 0xFFFFFFFF
  // is stored as the signed 32-bit code -1.
  table[0xFFFFFFFFu] = {2, "Killed", "by signal"};
  table[0] = {1, "OK", ""};
  table[5] = {2, "Busy", "retry later"};
  const ExitCodeArraysResult out = ExitCodeArrays(table);
  // An empty failed_array means every one of the four arrays was built.
  ASSERT_FALSE(out.failed_array.has_value());
  EXPECT_EQ(out.arrays.codes, I4s({0, 5, -1}));
  EXPECT_EQ(out.arrays.types, I4s({1, 2, 2}));
  EXPECT_EQ(out.arrays.names, Bstrs({"OK", "Busy", "Killed"}));
  EXPECT_EQ(out.arrays.comments, Bstrs({"", "retry later", "by signal"}));

  // What the arrays hold reads back into the same table.
  const ExitCodeRows read =
      ReadExitCodeArrays(out.arrays.codes, out.arrays.types, out.arrays.names, out.arrays.comments);
  ExitCodeTable again;
  // Rows are keyed by code, so assigning each row rebuilds a table that can be compared with ==.
  for (const ExitCodeRow& row : read.rows) again[row.code] = row.entry;
  EXPECT_EQ(again, table);
}

}  // namespace
}  // namespace orvex
