/*
 * Drives ObjectEnumerator through the automation call path of ObjectCallTest, with the enumerator
 * factories registered so that Clone can create copies. The Next helper checks the shape of each
 * returned names array and that the call's result equals the number of names, then returns the
 * names for comparison. The cases cover batching and the end state, unreadable objects, empty
 * tables and each kind's class. They also cover rejected batch sizes, Clone, changes to the table
 * between and during calls, and the type array of Next2.
 */
#include "objects/enumerator.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include "objects/attach.h"
#include "objects/fake_object_testing.h"
#include "automation/safearray.h"
#include "automation/server/call_context.h"

namespace orvex {
namespace {

class EnumeratorTest : public ObjectCallTest {
 protected:
  void SetUp() override {
    ObjectCallTest::SetUp();
    // Without this registration Clone has no factory to call; CloneFailure uses a separate bare
    // runtime to show that case.
    RegisterEnumeratorClasses(runtime_.factories(), runtime_);
  }

  std::shared_ptr<FakeObject> Publish(const std::string& name, ObjectKind kind = ObjectKind::kJob) {
    return FakeObject::Published(runtime_, kind, name);
  }
  // Jobs named prefix0, prefix1, ... in publishing order.
  void PublishJobs(const std::string& prefix, int count) {
    for (int i = 0; i < count; ++i) Publish(prefix + std::to_string(i));
  }

  // Next(n) on `e`: the names it returned (empty when S_FALSE), checking the array's shape.
  std::vector<std::string> Next(ObjectEnumerator& e, int32_t n, HRESULT expected = S_OK) {
    // Call records the outputs in out_; the first output is the names array.
    EXPECT_EQ(Call(e, "Next", {Variant::FromI4(n)}), expected);
    std::vector<std::string> names;
    const Variant& out = out_.outputs.at(0);
    // An S_FALSE call leaves the names output empty instead of giving an empty array.
    if (expected == S_FALSE) {
      EXPECT_EQ(out.vt(), VT_EMPTY);
    } else if (out.vt() == (VT_ARRAY | VT_BSTR)) {
      EXPECT_EQ(out.array()->GetLBound(), 0);
      names = *BstrElementsOf(out);
    } else {
      ADD_FAILURE() << "saNames has type " << out.vt();
    }
    // The call's result is the count, and it must match the number of names actually returned.
    EXPECT_EQ(out_.result, Variant::FromI4(static_cast<int32_t>(names.size())));
    return names;
  }

  std::shared_ptr<ObjectEnumerator> Clone(ObjectEnumerator& e) {
    EXPECT_EQ(Call(e, "Clone"), S_OK);
    return std::dynamic_pointer_cast<ObjectEnumerator>(ResultObject());
  }

  ObjectEnumerator jobs_{runtime_, ObjectKind::kJob};
  // A caller who is not the account set on the objects that the tests make unreadable.
  const CallContext stranger_{.account = "HOST\\bob", .uid = 1001};
  using Names = std::vector<std::string>;
};

TEST_F(EnumeratorTest, TenJobsInBatchesOfFour) {
  PublishJobs("job", 10);
  EXPECT_EQ(Next(jobs_, 4), (Names{"job0", "job1", "job2", "job3"}));
  EXPECT_EQ(Next(jobs_, 4), (Names{"job4", "job5", "job6", "job7"}));
  EXPECT_EQ(Next(jobs_, 4), (Names{"job8", "job9"}));
  EXPECT_TRUE(Next(jobs_, 4, S_FALSE).empty());
  // At the end even a newly published job is not listed until Reset.
  Publish("late");
  // Publishing does not reopen a finished walk. Reset clears the consumed count, so the next walk
  // sees all 11 jobs.
  EXPECT_TRUE(Next(jobs_, 4, S_FALSE).empty());

  ASSERT_EQ(Call(jobs_, "Reset"), S_OK);
  EXPECT_EQ(Next(jobs_, 100).size(), 11u);
}

TEST_F(EnumeratorTest, UnreadableObjectsAreSkippedButCounted) {
  PublishJobs("job", 5);
  // IDs are given from 1 in publishing order, so IDs 2 and 4 are job1 and job3.
  for (int32_t id : {2, 4}) {
    std::dynamic_pointer_cast<FakeObject>(runtime_.catalogue().Find(ObjectKind::kJob, id))
        ->security()
        .set_state({"HOST\\alice", {}});
  }
  ScopedCallContext caller(stranger_);
  // The stranger gets three names, yet Count still reports all five jobs.
  EXPECT_EQ(Next(jobs_, 5), (Names{"job0", "job2", "job4"}));
  ASSERT_EQ(Call(jobs_, "Count"), S_OK);
  EXPECT_EQ(out_.result, Variant::FromI4(5));

  // A batch of unreadable objects only still succeeds, with no names.
  ASSERT_EQ(Call(jobs_, "Reset"), S_OK);
  EXPECT_EQ(Next(jobs_, 1), (Names{"job0"}));
  // This batch visits only job1, which is unreadable: S_OK with an empty array. The position still
  // moves on, so the next batch of 2 visits job2 and job3 and returns only job2.
  EXPECT_EQ(Next(jobs_, 1), (Names{}));
  EXPECT_EQ(Next(jobs_, 2), (Names{"job2"}));
}

TEST_F(EnumeratorTest, EmptyTableAnswersFalseUntilSomethingIsPublished) {
  Publish("an event", ObjectKind::kEvent);
  // Only an event exists, so the job enumerator finds nothing, returns S_FALSE and consumes
  // nothing.
  EXPECT_TRUE(Next(jobs_, 1, S_FALSE).empty());
  ASSERT_EQ(Call(jobs_, "Count"), S_OK);
  EXPECT_EQ(out_.result, Variant::FromI4(0));
  // Nothing was visited, so the enumerator has not started yet.
  Publish("first");
  EXPECT_EQ(Next(jobs_, 5), (Names{"first"}));
}

TEST_F(EnumeratorTest, EachEnumeratorListsItsOwnKind) {
  for (ObjectKind kind : kAllObjectKinds) Publish(std::string(KindWord(kind)), kind);
  for (ObjectKind kind : kAllObjectKinds) {
    ObjectEnumerator e(runtime_, kind);
    EXPECT_EQ(e.class_info().prog_id, "OrvexSvc.EnumOrvex" + std::string(KindWord(kind)));
    EXPECT_EQ(Next(e, 10), (Names{std::string(KindWord(kind))}));
  }
}

TEST_F(EnumeratorTest, BadBatchSizeAndSkipLeaveThePositionAlone) {
  PublishJobs("job", 3);
  EXPECT_EQ(Next(jobs_, 1), (Names{"job0"}));
  // Zero, a negative value and the smallest int each fail with E_INVALIDARG and record no error
  // information.
  for (int32_t n : {0, -1, INT32_MIN}) {
    EXPECT_EQ(Call(jobs_, "Next", {Variant::FromI4(n)}), E_INVALIDARG);
    EXPECT_FALSE(out_.error.has_value());
  }
  // Skip is not implemented and, like the rejected sizes, leaves the position after job0.
  EXPECT_EQ(Call(jobs_, "Skip", {Variant::FromI4(1)}), E_NOTIMPL);
  EXPECT_EQ(Next(jobs_, 1), (Names{"job1"}));
}

TEST_F(EnumeratorTest, CloneContinuesFromTheSamePlaceIndependently) {
  PublishJobs("job", 6);
  EXPECT_EQ(Next(jobs_, 2), (Names{"job0", "job1"}));
  // The clone copies the position after job1; from then on each enumerator moves on its own.
  auto clone = Clone(jobs_);
  ASSERT_NE(clone, nullptr);
  EXPECT_EQ(clone->kind(), ObjectKind::kJob);

  EXPECT_EQ(Next(jobs_, 3), (Names{"job2", "job3", "job4"}));
  EXPECT_EQ(Next(*clone, 2), (Names{"job2", "job3"}));
  ASSERT_EQ(Call(*clone, "Reset"), S_OK);
  // jobs_ has already visited job4, so only job5 remains and this batch reaches the end.
  EXPECT_EQ(Next(jobs_, 3), (Names{"job5"}));
  EXPECT_EQ(Next(*clone, 1), (Names{"job0"}));

  // A clone of an enumerator at the end is at the end; one not started starts at the beginning.
  EXPECT_TRUE(Next(*Clone(jobs_), 1, S_FALSE).empty());
  ObjectEnumerator fresh(runtime_, ObjectKind::kJob);
  EXPECT_EQ(Next(*Clone(fresh), 1), (Names{"job0"}));
}

TEST_F(EnumeratorTest, CloneFailure) {
  TestObjectRuntime bare;  // serves no enumerator class
  ObjectEnumerator e(bare, ObjectKind::kAlert);
  EXPECT_EQ(Call(e, "Clone"), E_FAIL);
  // The error's source is the enumerator's own class, and no object is returned.
  EXPECT_EQ(ErrorText(), "Unable to Clone Enumerator.");
  EXPECT_EQ(out_.error->source, "OrvexSvc.EnumOrvexAlert");
  EXPECT_EQ(ResultObject(), nullptr);
}

TEST_F(EnumeratorTest, PublishAndDeleteBetweenCalls) {
  PublishJobs("job", 5);  // IDs 1..5
  EXPECT_EQ(Next(jobs_, 2), (Names{"job0", "job1"}));
  // Removing the last visited ID has no effect on the walk, because the position is an ID bound
  // and not an element.
  runtime_.catalogue().Remove(ObjectKind::kJob, 2);  // the last one visited
  runtime_.catalogue().Remove(ObjectKind::kJob, 4);  // one not visited yet
  runtime_.catalogue().Remove(ObjectKind::kJob, 1);
  Publish("new");
  // After ID 2, IDs 3 and 5 remain, which are job2 and job4. The new job got ID 6 and comes in the
  // next batch.
  EXPECT_EQ(Next(jobs_, 2), (Names{"job2", "job4"}));
  EXPECT_EQ(Next(jobs_, 2), (Names{"new"}));
  EXPECT_TRUE(Next(jobs_, 2, S_FALSE).empty());
}

TEST_F(EnumeratorTest, Next2GivesEachResourcesType) {
  ObjectEnumerator resources(runtime_, ObjectKind::kResource);
  // Publishing order gives the IDs disk, tapes, hidden, cpu; hidden is made unreadable below.
  for (auto [name, type] : {std::pair{"disk", kResourceSystem},
                            {"tapes", kResourceUserDefined},
                            {"hidden", kResourceSystem},
                            {"cpu", kResourceSystem}}) {
    Publish(name, ObjectKind::kResource)->set_type(type);
  }
  std::dynamic_pointer_cast<FakeObject>(
      runtime_.catalogue().FindByName(ObjectKind::kResource, "hidden"))
      ->security()
      .set_state({"HOST\\alice", {}});
  ScopedCallContext caller(stranger_);

  // A batch of 3 visits disk, tapes and hidden. Hidden is skipped, so the call returns two names
  // and two types, the types of disk and tapes.
  ASSERT_EQ(Call(resources, "Next2", {Variant::FromI4(3)}), S_OK);
  EXPECT_EQ(out_.result, Variant::FromI4(2));
  ASSERT_EQ(out_.outputs.size(), 2u);
  EXPECT_EQ(out_.outputs[0], Variant::FromArray(*SafeArray::FromBstrs({"disk", "tapes"})));
  EXPECT_EQ(out_.outputs[1], Variant::FromArray(*SafeArray::FromI4s({2, 1})));

  // Only cpu remains, and visiting it reaches the end.
  ASSERT_EQ(Call(resources, "Next2", {Variant::FromI4(3)}), S_OK);
  EXPECT_EQ(out_.outputs[0], Variant::FromArray(*SafeArray::FromBstrs({"cpu"})));
  EXPECT_EQ(out_.outputs[1], Variant::FromArray(*SafeArray::FromI4s({2})));

  // At the end both outputs are empty and the result is 0.
  ASSERT_EQ(Call(resources, "Next2", {Variant::FromI4(3)}), S_FALSE);
  EXPECT_EQ(out_.result, Variant::FromI4(0));
  EXPECT_EQ(out_.outputs[0].vt(), VT_EMPTY);
  EXPECT_EQ(out_.outputs[1].vt(), VT_EMPTY);
}

// Clients publish and delete while another walks the table: every job that exists throughout
// the walk is listed, and none twice.
TEST_F(EnumeratorTest, WalkWhileTheTableChanges) {
  // A writer thread publishes transient jobs while this thread walks in batches of 3. The writer
  // stops after 2000 jobs or when the walk is done.
  PublishJobs("stable", 200);
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int i = 0; i < 2000 && !done.load(); ++i) {
      auto object = Publish("transient" + std::to_string(i));
      // Jobs with even i are removed at once; odd ones stay and may or may not be listed.
      if (i % 2 == 0) runtime_.catalogue().Remove(ObjectKind::kJob, object->id());
    }
  });
  std::multiset<std::string> seen;
  for (;;) {
    const HRESULT hr = Call(jobs_, "Next", {Variant::FromI4(3)});
    // S_FALSE ends the walk; any code other than S_OK fails the test.
    if (hr == S_FALSE) break;
    ASSERT_EQ(hr, S_OK);
    const Names names = BstrElementsOf(out_.outputs[0]).value_or(Names{});
    seen.insert(names.begin(), names.end());
  }
  done = true;
  writer.join();
  // Each stable job must appear exactly once, and no name of any kind may appear twice.
  for (int i = 0; i < 200; ++i) EXPECT_EQ(seen.count("stable" + std::to_string(i)), 1u) << i;
  for (const std::string& name : seen) EXPECT_EQ(seen.count(name), 1u) << name;
}

}  // namespace
}  // namespace orvex
