// The generated server stubs (orvex_stubs.h): what a typed member function receives and what
// reaches the caller, shown on the message manager's one-member interface.
#include <gtest/gtest.h>

#include <vector>

#include "automation/server/automation_object.h"
#include "automation/typelib.h"
#include "orvex_stubs.h"

namespace orvex {
namespace {

// IOrvexMsg answered by a recorder: ReplayLog keeps its inputs, sets two of its six outputs and
// the count, and answers `answer`.
struct ReplayRecorder {
  HRESULT ReplayLog(int16_t object_types, int32_t records_requested, double from_date,
                    double to_date, Variant* object_names, Variant*, Variant*, Variant*, Variant*,
                    Variant* log_flags, int32_t* count) {
    inputs = {Variant::FromI2(object_types), Variant::FromI4(records_requested),
              Variant::FromDate(from_date), Variant::FromDate(to_date)};
    *object_names = Variant::FromBstr(Bstr("Nightly"));
    *log_flags = Variant::FromI4(4);
    *count = 1;
    return answer;
  }

  HRESULT answer = S_OK;
  std::vector<Variant> inputs;
};

const MemberInfo& ReplayLogMember() {
  return *OrvexTypeLibrary().FindInterface("IOrvexMsg")->FindMembersByName("ReplayLog").at(0);
}

TEST(GeneratedStubTest, InputsArriveTypedInOrderAndOutputsReturnAlsoOnFailure) {
  const std::vector<Variant> inputs = {Variant::FromI2(3), Variant::FromI4(50),
                                       Variant::FromDate(45000.25), Variant::FromDate(45001.5)};
  for (HRESULT answer : {S_OK, E_FAIL}) {
    SCOPED_TRACE(answer);
    ReplayRecorder impl{answer, {}};
    InvokeArgs args(ReplayLogMember(), inputs);
    EXPECT_EQ(InvokeIOrvexMsg(impl, ReplayLogMember(), args), answer);
    EXPECT_EQ(impl.inputs, inputs);
    // Outputs the body set come back; the others keep the empty value of their type.
    const std::vector<Variant> outputs = args.TakeOutputs();
    ASSERT_EQ(outputs.size(), 6u);
    EXPECT_EQ(outputs[0], Variant::FromBstr(Bstr("Nightly")));
    for (size_t i = 1; i < 5; ++i) EXPECT_EQ(outputs[i].vt(), VT_EMPTY) << i;
    EXPECT_EQ(outputs[5], Variant::FromI4(4));
    EXPECT_EQ(args.result(), Variant::FromI4(1));
  }
}

}  // namespace
}  // namespace orvex
