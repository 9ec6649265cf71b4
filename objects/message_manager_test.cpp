/*
 * Tests MessageManager by dispatching ReplayLog (DISPID 1) with four inputs; the result variant
 * carries the count and the outputs carry the six arrays. One fixture checks the arrays, their
 * types and the failure text when no log is set. A derived fixture writes records for three
 * published jobs, an ID with no object and object ID 0. It then checks which records each caller
 * replays and which sinks hear the broadcasts as the call context and object security change.
 */
#include "objects/message_manager.h"

#include <gtest/gtest.h>

#include <span>

#include "automation/safearray.h"
#include "automation/server/call_context.h"
#include "automation/server/dispatcher.h"
#include "automation/server/notification_queue.h"
#include "automation/server/recording_sink_testing.h"
#include "automation/server/service_mode.h"
#include "automation/wire/messages.h"
#include "log/log_flags.h"
#include "log/server_log.h"
#include "objects/fake_object_testing.h"
#include "objects/objects_testing.h"
#include "test_support.h"

namespace orvex {
namespace {

class MessageManagerTest : public ::testing::Test {
 protected:
  void SetUp() override { SetProcessMode(ProcessMode::kService); }
  // Restores proxy mode so tests that follow do not run in service mode.
  void TearDown() override { SetProcessMode(ProcessMode::kProxy); }

  HRESULT Call(AutomationObject& object, DISPID dispid, std::vector<Variant> inputs = {}) {
    out_ = DispatchResult();
    // out_ is reset first, so a previous call's result or error cannot be read as this one's.
    return Dispatch(object, dispid, wire::kDispatchMethod, std::move(inputs), out_);
  }

  TestObjectRuntime runtime_;
  DispatchResult out_;
};

TEST_F(MessageManagerTest, ReplayLogReturnsTheSixArraysOrTheFailureText) {
  testing::TempDir dir;
  runtime_.set_server_log(
      std::make_unique<ServerLog>(dir.File("OrvexSvrLog.Dat"), dir.File("scratch")));
  ServerLog& log = *runtime_.server_log();
  ASSERT_TRUE(log.ServerLogInit());
  MessageManager msg(runtime_);
  // A requested count of 0 and both dates 0 return every record the kind filter passes, as the
  // counts below show.
  const auto replay = [&](int16_t kinds) {
    return Call(
        msg, 1,
        {Variant::FromI2(kinds), Variant::FromI4(0), Variant::FromDate(0), Variant::FromDate(0)});
  };
  ASSERT_EQ(replay(0), S_OK);  // empty log
  EXPECT_EQ(out_.result, Variant::FromI4(0));

  ASSERT_TRUE(log.ServerLogWrite(8, 1, 0x8, "Backup", 46000.0, "Job Running"));
  ASSERT_TRUE(log.ServerLogWrite(1, 2, 0x8, "Nightly", 46000.0, "Event Pulsed"));
  ASSERT_TRUE(log.ServerLogWrite(16, 3, 0x4, "Q", 46000.0, "Name Modified."));
  // 9 is the bit set 1 | 8, so records of kinds 8 and 1 are returned and the kind-16 record is
  // left out: count 2.
  ASSERT_EQ(replay(9), S_OK);  // events and jobs
  EXPECT_EQ(out_.result, Variant::FromI4(2));
  ASSERT_EQ(out_.outputs.size(), 6u);
  const VARTYPE types[] = {VT_ARRAY | VT_BSTR, VT_ARRAY | VT_I2,   VT_ARRAY | VT_DATE,
                           VT_ARRAY | VT_DATE, VT_ARRAY | VT_BSTR, VT_ARRAY | VT_I4};
  for (size_t i = 0; i < 6; ++i) EXPECT_EQ(out_.outputs[i].vt(), types[i]) << i;
  // Arrays keep log order: the second record's name is Nightly and the first record's message is
  // Job Running.
  EXPECT_EQ(out_.outputs[0].array()->BstrElements().value()[1].str(), "Nightly");
  EXPECT_EQ(out_.outputs[4].array()->BstrElements().value()[0].str(), "Job Running");

  log.ServerLogClose();
  // With no log set, ReplayLog reports -1 in the result and fails with its text.
  runtime_.set_server_log(nullptr);
  EXPECT_EQ(replay(0), E_FAIL);
  EXPECT_EQ(out_.result, Variant::FromI4(-1));
  EXPECT_EQ(out_.error->description,
            "OrvexSvc unable to retrieve Object Log events from ServerLog.");
}

// Whose records a caller replays and whose messages its sinks hear: those of the objects it may
// read (an object without an owner is anyone's), plus records of no object; an administrator and
// the service itself everything, records of deleted objects included.
class MessageVisibilityTest : public MessageManagerTest {
 protected:
  void SetUp() override {
    MessageManagerTest::SetUp();
    runtime_.set_server_log(
        std::make_unique<ServerLog>(dir_.File("OrvexSvrLog.Dat"), dir_.File("scratch")));
    ASSERT_TRUE(runtime_.server_log()->ServerLogInit());
    runtime_.set_message_manager(manager_);
    // Alice and Bob own their objects. Nobody's object is left without an owner, so any caller may
    // read it.
    alices_->security().set_state({"TESTHOST\\alice", {}});
    bobs_->security().set_state({"TESTHOST\\bob", {}});
    ServerLog& log = *runtime_.server_log();
    for (const auto& object : {alices_, bobs_, nobodys_}) {
      ASSERT_TRUE(log.ServerLogWrite(8, object->id(), kLogInfo, object->name(), 0,
                                     object->name() + " ran"));
    }
    // ID 99 names no object in the catalogue, standing for a deleted object; only the service and
    // administrators replay it.
    ASSERT_TRUE(log.ServerLogWrite(8, 99, kLogInfo, "Gone", 0, "Gone ran"));
    // Object ID 0 is a server-wide record, which every caller replays.
    ASSERT_TRUE(log.ServerLogWrite(8, 0, kLogInfo, "", 0, "server-wide"));
  }
  void TearDown() override {
    // Queued notifications are delivered while this test's objects and sinks still exist.
    NotificationQueue::Default().Drain();
    MessageManagerTest::TearDown();
  }

  // The messages the current caller replays (count `requested`).
  std::vector<std::string> Replay(int32_t requested = 0) {
    EXPECT_EQ(Call(*manager_, 1,
                   {Variant::FromI2(0), Variant::FromI4(requested), Variant::FromDate(0),
                    Variant::FromDate(0)}),
              S_OK);
    std::vector<std::string> messages;
    // A count of 0 leaves the outputs unset, so there is no array to read.
    if (out_.result == Variant::FromI4(0)) return messages;
    const std::span<const Bstr> texts = out_.outputs.at(4).array()->BstrElements().value();
    for (const Bstr& text : texts) messages.push_back(text.str());
    return messages;
  }

  testing::TempDir dir_;
  // Members are built in declaration order after the base's runtime_, so each object here is made
  // on that runtime.
  std::shared_ptr<MessageManager> manager_ = std::make_shared<MessageManager>(runtime_);
  std::shared_ptr<FakeObject> alices_ = FakeObject::Published(runtime_, ObjectKind::kJob, "Alice");
  std::shared_ptr<FakeObject> bobs_ = FakeObject::Published(runtime_, ObjectKind::kJob, "Bob");
  std::shared_ptr<FakeObject> nobodys_ =
      FakeObject::Published(runtime_, ObjectKind::kJob, "Nobody");
  const CallContext bob_{.account = "TESTHOST\\bob", .uid = 1002};
  const CallContext admin_{.account = "TESTHOST\\carol", .uid = 1003, .administrator = true};
};

TEST_F(MessageVisibilityTest, ReplayLogGivesACallerTheRecordsOfWhatItMayRead) {
  const std::vector<std::string> all = {"Alice ran", "Bob ran", "Nobody ran", "Gone ran",
                                        "server-wide"};
  // No ScopedCallContext is active, so CurrentCall is null and nothing is filtered.
  EXPECT_EQ(Replay(), all);  // the service's own work
  {
    ScopedCallContext as_admin(admin_);
    EXPECT_EQ(Replay(), all);
  }
  ScopedCallContext as_bob(bob_);
  // Alice's record and the record of ID 99 are dropped for Bob. The filter runs before counting,
  // so they never use up a requested count.
  EXPECT_EQ(Replay(), (std::vector<std::string>{"Bob ran", "Nobody ran", "server-wide"}));
  // Counts apply to what the caller sees.
  EXPECT_EQ(Replay(1), (std::vector<std::string>{"Bob ran"}));
  EXPECT_EQ(Replay(-2), (std::vector<std::string>{"Bob ran"}));

  // A read grant to Bob shows on the next replay, since each replay builds a fresh filter cache.
  alices_->security().set_state({"TESTHOST\\alice", {{"TESTHOST\\bob", kAccessRead}}});
  EXPECT_EQ(Replay(),
            (std::vector<std::string>{"Alice ran", "Bob ran", "Nobody ran", "server-wide"}));
  // Write access alone does not allow reading, so Alice's record disappears again.
  alices_->security().set_state({"TESTHOST\\alice", {{"TESTHOST\\bob", kAccessWrite}}});
  EXPECT_EQ(Replay(), (std::vector<std::string>{"Bob ran", "Nobody ran", "server-wide"}));
}

TEST_F(MessageVisibilityTest, MessageLoggedReachesTheSinksOfThoseWhoMayRead) {
  auto log = std::make_shared<testing::RecordingSink::Log>();
  const struct {
    const char* tag;
    const CallContext* caller;
  } sinks[] = {{"service", nullptr}, {"bob", &bob_}, {"admin", &admin_}};
  for (const auto& s : sinks) {
    auto sink = std::make_shared<testing::RecordingSink>(s.tag, log);
    sink->set_caller(s.caller);
    // Each sink's caller decides which objects' broadcasts reach it, in the same way ReplayLog
    // filters records.
    ASSERT_TRUE(manager_->Advise(sink).ok());
  }
  // The object's own sinks are chosen alike.
  auto own = std::make_shared<testing::RecordingSink>("bob on Alice", log);
  own->set_caller(&bob_);
  ASSERT_TRUE(alices_->Advise(own).ok());

  const auto heard = [&](ScheduledObject& object, const std::string& text) {
    object.Log(kLogInfo, text);
    // Deliveries are queued, so the queue is drained before the recorded tags are taken.
    NotificationQueue::Default().Drain();
    std::vector<std::string> tags;
    for (const auto& event : log->Take()) tags.push_back(event.tag);
    return tags;
  };
  // Bob may not read Alice's object, so neither his manager sink nor his sink on Alice hears it.
  EXPECT_EQ(heard(*alices_, "a"), (std::vector<std::string>{"service", "admin"}));
  EXPECT_EQ(heard(*bobs_, "b"), (std::vector<std::string>{"service", "bob", "admin"}));
  EXPECT_EQ(heard(*nobodys_, "n"), (std::vector<std::string>{"service", "bob", "admin"}));
  alices_->security().set_state({"TESTHOST\\alice", {{"Everyone", kAccessRead}}});
  // Once Everyone may read, Bob's sinks hear Alice. The object's own sink is recorded before the
  // manager's sinks.
  EXPECT_EQ(heard(*alices_, "a"),
            (std::vector<std::string>{"bob on Alice", "service", "bob", "admin"}));
}

}  // namespace
}  // namespace orvex
