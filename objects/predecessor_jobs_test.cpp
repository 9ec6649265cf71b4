/*
 * Tests the predecessor-job rule and the predecessor members an alert or job object runs on its
 * PredecessorJobList. A table checks PredecessorSatisfied on its own. The fake Owner sends member
 * names to the list's Attach, Detach, DetachAll, AttachMultiple and Get methods, after the same
 * read or write check the real kinds make. Each fixture test publishes jobs in the runtime's
 * catalogue, calls the members by name and reads the outcome back through GetPredecessorJobs. The
 * tests cover replacing an entry, refusals, array checks, stopping partway through a multiple
 * attach, and jobs the caller may not read.
 */
#include "objects/predecessor_jobs.h"

#include <gtest/gtest.h>

#include "automation/array_testing.h"
#include "automation/safearray.h"
#include "automation/server/call_context.h"
#include "objects/attach.h"
#include "objects/fake_object_testing.h"

namespace orvex {
namespace {

using testing::BstrArray;
using testing::I4Array;

// Each case pairs a rule (flags and exit-code list) with a finished run (output classification and
// exit code). The rule holds when the flags share a bit with the output, or when the exit code
// appears in the list as "(code)". An output of 0 means the run has no outcome, so even a matching
// list gives false.
TEST(PredecessorRuleTest, FlagsOrAListedExitCodeOfAFinishedRun) {
  struct Case {
    int32_t flags;
    const char* list;
    int32_t output;
    uint32_t exit_code;
    bool satisfied;
  } cases[] = {
      {kOutputSuccess, "", kOutputSuccess, 0, true},
      {kOutputSuccess, "", kOutputFailure, 1, false},
      {kOutputSuccess | kOutputFailure, "", kOutputFailure, 1, true},
      {0, "(0)(1)", kOutputFailure, 1, true},  // the list alone accepts any classification
      {0, "(0)(1)", kOutputUnknown, 0, true},
      {0, "(0)(1)", kOutputFailure, 10, false},                // "(1)" is no substring of "(10)"
      {0, "(1)", 0, 1, false},                                 // no outcome yet
      {0, "(4294967295)", kOutputFailure, 4294967295u, true},  // unsigned decimal
      {kOutputTerminated, "3, 17", kOutputFailure, 3, false},  // codes must be in parentheses
  };
  // SCOPED_TRACE labels any failure with the case's list and flags, because the table has no other
  // name for its rows.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.list) + " flags " + std::to_string(c.flags));
    EXPECT_EQ(PredecessorSatisfied({c.flags, c.list}, c.output, c.exit_code), c.satisfied);
  }
}

// An alert-like owner whose predecessor methods are the shared bodies.
class Owner : public FakeObject {
 public:
  // The kind defaults to alert, and a test passes kJob when it needs an owner that could be its
  // own predecessor.
  explicit Owner(ObjectRuntime& runtime, ObjectKind kind = ObjectKind::kAlert)
      : FakeObject(runtime, kind) {}
  // It is public so that tests can check the stored entries directly, beyond what
  // GetPredecessorJobs reports.
  PredecessorJobList predecessors;

 protected:
  // The predecessor methods, by name, each after the access check the owning kinds run; the
  // arguments unpacked as the generated stubs do.
  HRESULT InvokeMember(const MemberInfo& member, InvokeArgs& args) override {
    // Only GetPredecessorJobs needs read access, and every other name needs the object to be
    // writable. A failed check returns before any argument is read.
    if (HRESULT hr =
            member.name == std::string_view("GetPredecessorJobs") ? CheckRead() : CheckWritable();
        Failed(hr)) {
      return hr;
    }
    const std::string_view name = member.name;
    if (name == "AttachPredecessorJob") {
      // Argument order is predecessor object, flags, then exit-code list.
      return predecessors.Attach(*this, args.Dispatch(0), args.I4(1), args.Str(2));
    }
    if (name == "DetachPredecessorJob") {
      // Detach yields the removed entry's id or an HRESULT, and only success or failure is passed
      // back as the member's outcome.
      auto id = predecessors.Detach(*this, args.Dispatch(0));
      return id.ok() ? S_OK : id.hr();
    }
    if (name == "DetachAllPredecessorJobs") return predecessors.DetachAll(*this);
    // An unknown name falls through with DISP_E_MEMBERNOTFOUND and a result of 0.
    int32_t count = 0;
    HRESULT hr = DISP_E_MEMBERNOTFOUND;
    if (name == "AttachMultiplePredecessorJobs") {
      hr = predecessors.AttachMultiple(*this, args.Input(0), args.Input(1), args.Input(2),
                                       args.Bool(3), &count);
    } else if (name == "GetPredecessorJobs") {
      // The three outputs are parallel arrays of names, flags and exit-code lists, in the order
      // that Listed reads them back.
      Variant lists[3];
      hr = predecessors.Get(*this, &lists[0], &lists[1], &lists[2], &count);
      for (size_t i = 0; i < std::size(lists); ++i) args.SetOutput(i, std::move(lists[i]));
    }
    // The count is set as the result even when the call failed, so a failed multiple attach still
    // reports how far it got.
    args.SetResult(Variant::FromI4(count));
    return hr;
  }
};

class PredecessorJobsTest : public ObjectCallTest {
 protected:
  // The owner is published so that the lookups by name and the saves it makes see it as a live
  // catalogue object.
  std::shared_ptr<Owner> NewOwner(ObjectKind kind = ObjectKind::kAlert) {
    auto owner = std::make_shared<Owner>(runtime_, kind);
    owner->set_name("Owner");
    runtime_.catalogue().Publish(owner);
    return owner;
  }
  // An unpublished job is kept for the "must be Published" refusal.
  std::shared_ptr<FakeObject> Job(const std::string& name, bool publish = true) {
    auto job = std::make_shared<FakeObject>(runtime_, ObjectKind::kJob);
    job->set_name(name);
    if (publish) runtime_.catalogue().Publish(job);
    return job;
  }
  // (name, flags, list) of every predecessor, through GetPredecessorJobs.
  std::vector<std::tuple<std::string, int32_t, std::string>> Listed(Owner& owner) {
    EXPECT_EQ(Call(owner, "GetPredecessorJobs"), S_OK);
    // value() expects each output to be an array of the right element type, so a malformed reply
    // fails here.
    auto names = BstrElementsOf(out_.outputs[0]).value();
    auto flags = I4ElementsOf(out_.outputs[1]).value();
    auto lists = BstrElementsOf(out_.outputs[2]).value();
    // The result must equal the number of names, which ties the count to the arrays.
    EXPECT_EQ(out_.result, Variant::FromI4(static_cast<int32_t>(names.size())));
    std::vector<std::tuple<std::string, int32_t, std::string>> out;
    for (size_t i = 0; i < names.size(); ++i) out.emplace_back(names[i], flags[i], lists[i]);
    return out;
  }
};

TEST_F(PredecessorJobsTest, AttachReplacesDetachRemovesAndDeletedJobsDisappear) {
  auto owner = NewOwner();
  auto build = Job("Build");
  auto test = Job("Test");
  ASSERT_EQ(Call(*owner, "AttachPredecessorJob",
                 {Variant::FromDispatch(build), Variant::FromI4(2), Text("")}),
            S_OK);
  // Test is attached second, so it lists second.
  ASSERT_EQ(Call(*owner, "AttachPredecessorJob",
                 {Variant::FromDispatch(test), Variant::FromI4(4), Text("(3)")}),
            S_OK);
  // A second attach of Build replaces its flags and list in place, and Build keeps its first
  // position in the list.
  ASSERT_EQ(Call(*owner, "AttachPredecessorJob",
                 {Variant::FromDispatch(build), Variant::FromI4(6), Text("(0)")}),
            S_OK);
  using Row = std::tuple<std::string, int32_t, std::string>;
  EXPECT_EQ(Listed(*owner), (std::vector<Row>{{"Build", 6, "(0)"}, {"Test", 4, "(3)"}}));

  ASSERT_EQ(Call(*owner, "DetachPredecessorJob", {Variant::FromDispatch(build)}), S_OK);
  EXPECT_EQ(Listed(*owner), (std::vector<Row>{{"Test", 4, "(3)"}}));
  // Removing Test from the catalogue drops it from the listing even though it was never detached.
  runtime_.catalogue().Remove(ObjectKind::kJob, test->id());
  EXPECT_TRUE(Listed(*owner).empty());
  // After the listing, the stored entries are empty as well, not just hidden from the listing.
  EXPECT_TRUE(owner->predecessors.entries().empty());
}

TEST_F(PredecessorJobsTest, SingleAttachRefusals) {
  // A job-kind owner lets the third case attach the owner as its own predecessor.
  auto owner = NewOwner(ObjectKind::kJob);
  auto draft = Job("Draft", false);
  auto event = std::make_shared<FakeObject>(runtime_, ObjectKind::kEvent);
  const struct {
    Variant argument;
    HRESULT hr;
    const char* text;
  } cases[] = {
      {Variant::FromDispatch(draft), E_ACCESSDENIED,
       "The Predecessor Job must be Published before it may be used"},
      {Variant::FromDispatch(event), E_INVALIDARG, "Unable to attach predecessor Job."},
      {Variant::FromDispatch(owner), E_ACCESSDENIED, ""},  // its own predecessor, without a text
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Call(*owner, "AttachPredecessorJob", {c.argument, Variant::FromI4(2), Text("")}),
              c.hr);
    EXPECT_EQ(ErrorText(), c.text);
  }
  // An exit-code list is a text like any other, bounded alike.
  auto build = Job("Build");
  // One character over the 32767 limit is refused.
  EXPECT_EQ(Call(*owner, "AttachPredecessorJob",
                 {Variant::FromDispatch(build), Variant::FromI4(2), Text(std::string(32768, '1'))}),
            E_INVALIDARG);
  EXPECT_EQ(ErrorText(), "An exit-code list is longer than 32767 characters.");
  // The multiple attach applies the same limit to each list. Its fourth argument, true, asks for
  // existing entries to be deleted first.
  EXPECT_EQ(Call(*owner, "AttachMultiplePredecessorJobs",
                 {BstrArray({"Build"}), I4Array({2}), BstrArray({std::string(32768, '1')}),
                  Variant::FromBool(true)}),
            E_INVALIDARG);
  EXPECT_EQ(ErrorText(), "An exit-code list is longer than 32767 characters.");
  // Neither refused call left an entry behind.
  EXPECT_TRUE(owner->predecessors.entries().empty());
}

TEST_F(PredecessorJobsTest, MultipleAttachChecksArraysAndStopsAtAnUnknownName) {
  auto owner = NewOwner();
  Job("A");
  Job("B");
  const auto attach = [&](Variant names, Variant flags, Variant lists) {
    return Call(*owner, "AttachMultiplePredecessorJobs",
                {std::move(names), std::move(flags), std::move(lists), Variant::FromBool(true)});
  };
  // Names passed as an I4 array instead of strings are refused.
  EXPECT_EQ(attach(I4Array({1}), I4Array({1}), BstrArray({""})), E_INVALIDARG);
  EXPECT_EQ(ErrorText(),
            "Invalid JobNames Array received in IOrvexAlert::AttachMultiplePredecessorJobs()");
  // Flags passed as strings are refused.
  EXPECT_EQ(attach(BstrArray({"A"}), BstrArray({"1"}), BstrArray({""})), E_INVALIDARG);
  EXPECT_EQ(ErrorText(),
            "Invalid Interface Flags array received in "
            "IOrvexAlert::AttachMultiplePredecessorJobs()");
  // Two names and two flags with one list are refused because the counts differ.
  EXPECT_EQ(attach(BstrArray({"A", "B"}), I4Array({1, 2}), BstrArray({""})), E_INVALIDARG);
  EXPECT_EQ(ErrorText(), "Number of Job Names, Interface Flags, and Exit Code Lists MUST match.");

  const int saves = runtime_.saves();
  // " a " is found as A, so names are trimmed and matched ignoring case. The unknown "X" stops the
  // loop, which leaves A attached and never reaches B.
  EXPECT_EQ(attach(BstrArray({" a ", "X", "B"}), I4Array({2, 2, 2}), BstrArray({"(1)", "", ""})),
            E_INVALIDARG);
  EXPECT_EQ(ErrorText(),
            "Job called 'X' does not exist on Orvex Server,\nor caller does not have needed "
            "Trustee rights on the object.");
  using Row = std::tuple<std::string, int32_t, std::string>;
  EXPECT_EQ(Listed(*owner), (std::vector<Row>{{"A", 2, "(1)"}}));
  // Comparing with the count taken before the call shows the partial attach was not saved.
  EXPECT_EQ(runtime_.saves(), saves);  // nothing saved on the failing path

  // With delete-existing set, the earlier A entry is cleared before B is added.
  ASSERT_EQ(attach(BstrArray({"B"}), I4Array({8}), BstrArray({""})), S_OK);
  EXPECT_EQ(out_.result, Variant::FromI4(1));
  EXPECT_EQ(Listed(*owner), (std::vector<Row>{{"B", 8, ""}}));  // delete-existing emptied it
}

TEST_F(PredecessorJobsTest, JobsTheCallerMayNotReadAreNotFoundByName) {
  auto owner = NewOwner();
  auto secret = Job("Secret");
  // Secret is secured for another account, so the caller below cannot read it.
  secret->security().set_state({"HOST\\alice", {}});
  const CallContext bob{.account = "HOST\\bob", .uid = 1001};
  ScopedCallContext as_bob(bob);
  // The multiple attach finds Secret by name only if the caller may read it, so bob gets the same
  // refusal as for an unknown name.
  EXPECT_EQ(Call(*owner, "AttachMultiplePredecessorJobs",
                 {BstrArray({"Secret"}), I4Array({2}), BstrArray({""}), Variant::FromBool(false)}),
            E_INVALIDARG);
  EXPECT_TRUE(owner->predecessors.entries().empty());
}

}  // namespace
}  // namespace orvex
