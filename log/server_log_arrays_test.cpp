/*
 * Checks ServerLogReadArrays on a fixture log. Two written records come back as seven zero-based
 * arrays of the declared element types, oldest first, holding the values that were written. The
 * other two tests pin down a difference. An empty log returns 0 and leaves every output as it was.
 * A log whose records all fail the filter also returns 0, but replaces the outputs with empty
 * arrays.
 */
#include "log/server_log_arrays.h"

#include "automation/safearray.h"
#include "log/server_log_testing.h"

namespace orvex::testing {
namespace {

using ServerLogArraysTest = ServerLogTest;

TEST_F(ServerLogArraysTest, SevenZeroBasedArraysOfTheRightTypes) {
  auto log = OpenLog();
  ASSERT_TRUE(log->ServerLogWrite(8, 3, 0x8, "Backup", 45000.25, "Job Running"));
  // Moving the fixture clock gives the second record a later log time, so the oldest-first order
  // shows in log_times as 45000.5, then 45000.75.
  SetOle(45000.75);
  ASSERT_TRUE(log->ServerLogWrite(1, 9, 0x4, "", 45000.5, "Name Modified."));

  LogArrays out;
  // With every filter argument 0, both records are returned.
  ASSERT_EQ(ServerLogReadArrays(*log, 0, 0, 0, 0, 0, out), 2);
  const struct {
    const Variant& v;
    VARTYPE vt;
  } expected[] = {
      {out.log_times, VT_ARRAY | VT_DATE}, {out.run_times, VT_ARRAY | VT_DATE},
      {out.kinds, VT_ARRAY | VT_I2},       {out.object_ids, VT_ARRAY | VT_I4},
      {out.flags, VT_ARRAY | VT_I4},       {out.names, VT_ARRAY | VT_BSTR},
      {out.messages, VT_ARRAY | VT_BSTR},
  };
  for (const auto& e : expected) {
    EXPECT_EQ(e.v.vt(), e.vt);
    ASSERT_NE(e.v.array(), nullptr);
    EXPECT_EQ(e.v.array()->GetLBound(), 0);
    EXPECT_EQ(e.v.array()->Count(), 2u);
  }
  EXPECT_EQ(out.log_times.array()->DateElements().value()[0], 45000.5);
  EXPECT_EQ(out.log_times.array()->DateElements().value()[1], 45000.75);
  EXPECT_EQ(out.run_times.array()->DateElements().value()[0], 45000.25);
  EXPECT_EQ(out.kinds.array()->I2Elements().value()[1], 1);
  EXPECT_EQ(out.object_ids.array()->I4Elements().value()[0], 3);
  EXPECT_EQ(out.flags.array()->I4Elements().value()[1], 0x4);
  EXPECT_EQ(out.names.array()->BstrElements().value()[0].str(), "Backup");
  // The second record's empty name is still an element (an empty BSTR), so all seven arrays keep
  // the same count.
  EXPECT_EQ(out.names.array()->BstrElements().value()[1].str(), "");
  EXPECT_EQ(out.messages.array()->BstrElements().value()[1].str(), "Name Modified.");
}

TEST_F(ServerLogArraysTest, EmptyLogLeavesTheOutputsAlone) {
  auto log = OpenLog();
  LogArrays out;
  // A non-array value in names shows whether the call touched the outputs at all.
  out.names = Variant::FromI4(7);
  EXPECT_EQ(ServerLogReadArrays(*log, 0, 0, 0, 0, 0, out), 0);
  EXPECT_EQ(out.names.vt(), VT_I4);
}

TEST_F(ServerLogArraysTest, NoMatchGivesEmptyArrays) {
  auto log = OpenLog();
  ASSERT_TRUE(log->ServerLogWrite(8, 3, 0x8, "Backup", 45000.25, "Job Running"));
  LogArrays out;
  out.names = Variant::FromI4(7);
  // Kind mask 16 matches no record of kind 8, so the log is not empty but nothing is selected.
  EXPECT_EQ(ServerLogReadArrays(*log, 16, 0, 0, 0, 0, out), 0);
  EXPECT_EQ(out.names.vt(), VT_ARRAY | VT_BSTR);
  EXPECT_EQ(out.names.array()->Count(), 0u);
}

}  // namespace
}  // namespace orvex::testing
