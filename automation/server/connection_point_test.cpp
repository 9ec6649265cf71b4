/*
 * Tests ConnectionPoint and the object-level event path. Events sent through the object's Fire are
 * checked only after the default NotificationQueue is drained, while FireNow runs the sinks on the
 * test thread. RecordingSink writes each event's tag, dispid, arguments and thread into a shared
 * Log. The helper sinks here block, advise or unadvise from inside OnEvent to exercise the list
 * changes FireNow must tolerate. Audience and muting tests give sinks a CallContext and check
 * which ones are called and how many drops are reported.
 */
#include "automation/server/connection_point.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>

#include "automation/server/notification_queue.h"
#include "automation/server/recording_sink_testing.h"
#include "automation/server/server_testing.h"
#include "event_capture.h"

namespace orvex {
namespace {

using testing::RecordingSink;
using testing::TestObject;

// Wraps text as a BSTR Variant so that argument lists can be compared with what the sinks
// recorded.
Variant Str(const char* text) { return Variant::FromBstr(Bstr(text)); }

class SinkTest : public ::testing::Test {
 protected:
  // Every sink writes into the fixture's shared log_, so Tags gives the order across all sinks.
  // The first test passes E_FAIL as answer for a sink that fails every event.
  std::shared_ptr<RecordingSink> Sink(const std::string& tag, HRESULT answer = S_OK) {
    return std::make_shared<RecordingSink>(tag, log_, answer);
  }
  // The tags of the events received so far, in order.
  std::vector<std::string> Tags() const {
    std::vector<std::string> tags;
    for (const auto& event : log_->events()) tags.push_back(event.tag);
    return tags;
  }

  std::shared_ptr<RecordingSink::Log> log_ = std::make_shared<RecordingSink::Log>();
  std::shared_ptr<TestObject> object_ = std::make_shared<TestObject>();
};

TEST_F(SinkTest, FireReachesEverySinkInListOrderOffTheCallersThread) {
  ASSERT_TRUE(object_->Advise(Sink("a")).ok());
  ASSERT_TRUE(object_->Advise(Sink("b", E_FAIL)).ok());  // fails every event, stays connected
  ASSERT_TRUE(object_->Advise(Sink("c")).ok());
  // Fire posts the firing, so the log is read only after Drain has run the queue.
  object_->Fire(testing::kSaid, {Str("one")});
  object_->Fire(testing::kSaid, {Str("two")});
  NotificationQueue::Default().Drain();

  // The E_FAIL answer of b does not disconnect it: b is called again for the second event, between
  // a and c.
  EXPECT_EQ(Tags(), (std::vector<std::string>{"a", "b", "c", "a", "b", "c"}));
  const auto log = log_->events();
  for (size_t i = 0; i < log.size(); ++i) {
    EXPECT_EQ(log[i].dispid, testing::kSaid);
    EXPECT_EQ(log[i].args, std::vector<Variant>{Str(i < 3 ? "one" : "two")});
    // The sinks run on a notification thread, not on the thread that called Fire.
    EXPECT_NE(log[i].thread, std::this_thread::get_id());
  }
}

// A sink that holds its lane until released: Fire must return while it is still waiting.
class BlockingSink : public NotificationSink {
 public:
  // Sets entered so the test knows the notification thread is inside OnEvent, then holds that
  // thread until the test sets release.
  HRESULT OnEvent(DISPID, const std::vector<Variant>&) override {
    entered.Set();
    release.Wait();
    return S_OK;
  }
  ManualResetEvent entered;
  ManualResetEvent release;
};

TEST_F(SinkTest, FireDoesNotWaitForTheSinks) {
  auto blocking = std::make_shared<BlockingSink>();
  ASSERT_TRUE(object_->Advise(blocking).ok());
  ASSERT_TRUE(object_->Advise(Sink("after")).ok());
  object_->Fire(testing::kSaid, {Str("x")});  // would never return if it ran the sinks here
  blocking->entered.Wait();
  // While the blocking sink holds the thread, the sink advised after it has not run yet.
  EXPECT_TRUE(Tags().empty());
  blocking->release.Set();
  NotificationQueue::Default().Drain();
  // The blocking sink records nothing, so only the later sink appears once it is released.
  EXPECT_EQ(Tags(), std::vector<std::string>{"after"});
}

TEST_F(SinkTest, CookiesGrowAndAreNeverReused) {
  ConnectionPoint point;
  // Cookies start at 1 because last_cookie_ starts at 0 and Advise increments it before use.
  EXPECT_EQ(*point.Advise(Sink("a")), 1u);
  EXPECT_EQ(*point.Advise(Sink("b")), 2u);
  EXPECT_EQ(*point.Advise(Sink("c")), 3u);
  EXPECT_EQ(point.Unadvise(2), S_OK);
  EXPECT_EQ(point.Unadvise(2), CONNECT_E_NOCONNECTION);
  // Cookie 0 is never issued and 99 was never reached; both count as not connected.
  EXPECT_EQ(point.Unadvise(0), CONNECT_E_NOCONNECTION);
  EXPECT_EQ(point.Unadvise(99), CONNECT_E_NOCONNECTION);
  // Cookie 2 is not reused: Advise continues from the highest cookie issued so far.
  EXPECT_EQ(*point.Advise(Sink("d")), 4u);
  EXPECT_EQ(point.Advise(nullptr).hr(), E_POINTER);

  // FireNow calls the sinks on this thread, so the log is complete when it returns, and the
  // unadvised b is absent.
  point.FireNow(testing::kSaid, {});
  EXPECT_EQ(Tags(), (std::vector<std::string>{"a", "c", "d"}));
}

// Removes a sink (possibly itself) from inside its own event.
class UnadvisingSink : public NotificationSink {
 public:
  UnadvisingSink(ConnectionPoint& point, uint32_t* victim) : point_(point), victim_(victim) {}
  // FireNow holds no lock while OnEvent runs, which is what lets this Unadvise take the lock.
  HRESULT OnEvent(DISPID, const std::vector<Variant>&) override {
    point_.Unadvise(*victim_);
    return S_OK;
  }

 private:
  ConnectionPoint& point_;
  uint32_t* victim_;
};

// Connects another sink from inside its own event.
class AdvisingSink : public NotificationSink {
 public:
  AdvisingSink(ConnectionPoint& point, std::shared_ptr<NotificationSink> newcomer)
      : point_(point), newcomer_(std::move(newcomer)) {}
  HRESULT OnEvent(DISPID, const std::vector<Variant>&) override {
    if (newcomer_) {
      // std::exchange empties newcomer_, so the newcomer is advised on the first event only and
      // later events just return S_OK.
      EXPECT_TRUE(point_.Advise(std::exchange(newcomer_, nullptr)).ok());
    }
    return S_OK;
  }

 private:
  ConnectionPoint& point_;
  std::shared_ptr<NotificationSink> newcomer_;
};

TEST_F(SinkTest, ASinkAdvisedDuringAFiringMissesThatEventOnly) {
  ConnectionPoint point;
  ASSERT_TRUE(point.Advise(std::make_shared<AdvisingSink>(point, Sink("late"))).ok());
  ASSERT_TRUE(point.Advise(Sink("b")).ok());
  // The newcomer gets cookie 3, above the newest cookie (2) read when this firing began, so this
  // firing stops before it and the second firing reaches it last.
  point.FireNow(testing::kSaid, {});
  EXPECT_EQ(Tags(), (std::vector<std::string>{"b"}));
  point.FireNow(testing::kSaid, {});
  EXPECT_EQ(Tags(), (std::vector<std::string>{"b", "b", "late"}));
}

TEST_F(SinkTest, SinksRemovedDuringAFiringAreNotCalledAndNoOtherIsSkipped) {
  ConnectionPoint point;
  uint32_t self = 0;
  uint32_t victim = 0;
  ASSERT_TRUE(point.Advise(Sink("a")).ok());
  // self is assigned after Advise returns, so when called this sink unadvises its own cookie, 2.
  self = *point.Advise(std::make_shared<UnadvisingSink>(point, &self));
  ASSERT_TRUE(point.Advise(Sink("c")).ok());
  ASSERT_TRUE(point.Advise(std::make_shared<UnadvisingSink>(point, &victim)).ok());
  // victim becomes e's cookie, 5, before any firing reads it through the sink at cookie 4.
  victim = *point.Advise(Sink("e"));
  ASSERT_TRUE(point.Advise(Sink("f")).ok());

  point.FireNow(testing::kSaid, {});
  // The sink at cookie 2 removes itself and the one at cookie 4 removes e before e is reached.
  // FireNow takes as next the first cookie above the last one called, so c and f are still called.
  EXPECT_EQ(Tags(), (std::vector<std::string>{"a", "c", "f"}));
  EXPECT_EQ(point.sink_count(), 4u);  // a, c, the second unadvising sink, f
}

// An event with an audience reaches the server's own sinks and administrators always, and a
// client's sinks only when the audience admits their caller; the audience is asked once per
// client, wherever its sinks sit in the list.
TEST_F(SinkTest, AnAudienceChoosesTheClientsThatHearAnEvent) {
  // root is an administrator, so FireNow never asks the audience about it.
  const CallContext alice{.account = "HOST\\alice", .uid = 1001};
  const CallContext bob{.account = "HOST\\bob", .uid = 1002};
  const CallContext root{.account = "HOST\\root", .uid = 0, .administrator = true};
  const struct {
    const char* tag;
    const CallContext* caller;
  } sinks[] = {{"server", nullptr}, {"alice1", &alice}, {"alice2", &alice},
               {"bob", &bob},       {"root", &root},    {"alice3", &alice}};
  for (const auto& s : sinks) {
    auto sink = Sink(s.tag);
    sink->set_caller(s.caller);
    ASSERT_TRUE(object_->Advise(sink).ok());
  }
  std::vector<std::string> asked;
  const EventAudience only_alice = [&](const CallContext& caller) {
    asked.push_back(caller.account);
    return caller.uid == 1001;
  };
  object_->FireNow(testing::kSaid, {Str("private")}, only_alice);
  EXPECT_EQ(Tags(), (std::vector<std::string>{"server", "alice1", "alice2", "root", "alice3"}));
  // alice is asked once even though alice3 comes after bob: admitted_caller changes only when the
  // audience admits a client, and the refused bob is kept in passed_over.
  EXPECT_EQ(asked, (std::vector<std::string>{"HOST\\alice", "HOST\\bob"}));

  // Take empties the log, so the next check counts the second firing alone.
  log_->Take();
  object_->FireNow(testing::kSaid, {Str("public")});  // no audience: everyone
  // Without an audience no caller is tested, so all six sinks, the server's included, are called.
  EXPECT_EQ(Tags().size(), std::size(sinks));
}

// A client's sink that can be muted, and learns how many events its client dropped.
class MutableSink : public RecordingSink {
 public:
  MutableSink(std::string tag, std::shared_ptr<Log> log, const CallContext* caller,
              std::atomic<bool>* muted, std::atomic<uint64_t>* dropped)
      : RecordingSink(std::move(tag), std::move(log)), muted_(muted), dropped_(dropped) {
    // The caller must be set before Advise, since ConnectionPoint reads caller() once when the
    // sink is advised.
    set_caller(caller);
  }
  // Read on the notification thread during a firing; the test flips the flag only between firings.
  bool Muted() const override { return muted_->load(); }
  void Dropped(uint64_t count) override { dropped_->fetch_add(count); }

 private:
  std::atomic<bool>* const muted_;
  std::atomic<uint64_t>* const dropped_;
};

// The sinks of a muted client are passed over, wherever they sit in the list, and the client is
// told its drops once per event; every other sink is called in order.
TEST_F(SinkTest, AMutedClientDropsTheEventForAllItsSinksAtOnce) {
  const CallContext quiet{.account = "HOST\\quiet", .uid = 1001};
  const CallContext busy{.account = "HOST\\busy", .uid = 1002};
  // quiet's three sinks share one flag and one counter, so the counter shows the drops of the
  // whole client.
  std::atomic<bool> quiet_muted{true}, busy_muted{false};
  std::atomic<uint64_t> quiet_dropped{0}, busy_dropped{0};
  const auto add = [&](const char* tag, const CallContext& caller, std::atomic<bool>& muted,
                       std::atomic<uint64_t>& dropped) {
    ASSERT_TRUE(
        object_->Advise(std::make_shared<MutableSink>(tag, log_, &caller, &muted, &dropped)).ok());
  };
  add("q1", quiet, quiet_muted, quiet_dropped);
  add("b1", busy, busy_muted, busy_dropped);
  add("q2", quiet, quiet_muted, quiet_dropped);
  ASSERT_TRUE(object_->Advise(Sink("server")).ok());
  add("q3", quiet, quiet_muted, quiet_dropped);
  add("b2", busy, busy_muted, busy_dropped);

  // q1 is found muted and entered in passed_over with one drop. q2 and q3 are then stepped over
  // under the lock, adding one each, and Dropped is called once with 3 after the walk.
  object_->FireNow(testing::kSaid, {Str("one")});
  EXPECT_EQ(Tags(), (std::vector<std::string>{"b1", "server", "b2"}));
  EXPECT_EQ(quiet_dropped.load(), 3u);
  EXPECT_EQ(busy_dropped.load(), 0u);

  log_->Take();
  quiet_muted = false;
  object_->FireNow(testing::kSaid, {Str("two")});
  EXPECT_EQ(Tags(), (std::vector<std::string>{"q1", "b1", "q2", "server", "q3", "b2"}));
  // No sink of quiet was muted in the second firing, so Dropped was not called and the count stays
  // at 3.
  EXPECT_EQ(quiet_dropped.load(), 3u);
}

TEST_F(SinkTest, WithoutSourceInterfaceThereIsNoConnectionPoint) {
  // PlainClass gives an object without a connection point, so Advise and Unadvise answer
  // CONNECT_E_NOCONNECTION and Fire reaches nothing.
  auto plain = std::make_shared<TestObject>(testing::PlainClass());
  EXPECT_FALSE(plain->has_connection_point());
  EXPECT_EQ(plain->Advise(Sink("a")).hr(), CONNECT_E_NOCONNECTION);
  EXPECT_EQ(plain->Unadvise(1), CONNECT_E_NOCONNECTION);
  plain->Fire(testing::kSaid, {});
  NotificationQueue::Default().Drain();
  EXPECT_TRUE(Tags().empty());
}

TEST_F(SinkTest, DisconnectDropsTheSinksAndRefusesNewOnes) {
  ASSERT_TRUE(object_->Advise(Sink("a")).ok());
  // After this, the object answers RPC_E_DISCONNECTED for Unadvise too, while a bare
  // ConnectionPoint with an emptied list would answer CONNECT_E_NOCONNECTION.
  CoDisconnectObject(*object_);
  EXPECT_TRUE(object_->disconnected());
  EXPECT_EQ(object_->Advise(Sink("b")).hr(), RPC_E_DISCONNECTED);
  EXPECT_EQ(object_->Unadvise(1), RPC_E_DISCONNECTED);
  object_->Fire(testing::kSaid, {});
  NotificationQueue::Default().Drain();
  EXPECT_TRUE(Tags().empty());
}

TEST_F(SinkTest, DisconnectDuringAFiringStopsIt) {
  auto blocking = std::make_shared<BlockingSink>();
  ASSERT_TRUE(object_->Advise(blocking).ok());
  ASSERT_TRUE(object_->Advise(Sink("after")).ok());
  object_->Fire(testing::kSaid, {});
  blocking->entered.Wait();
  // Disconnect empties the list while the blocking sink runs, so when it returns FireNow finds no
  // next sink and "after" is never called.
  CoDisconnectObject(*object_);
  blocking->release.Set();
  NotificationQueue::Default().Drain();
  EXPECT_TRUE(Tags().empty());
}

// Each Fire and each posted piece of work of object_ run in posting order, so every iteration
// yields object, object, manager.
TEST_F(SinkTest, NotificationWorkOfOneObjectRunsInPostingOrder) {
  auto manager = std::make_shared<TestObject>();
  ASSERT_TRUE(object_->Advise(Sink("object")).ok());
  ASSERT_TRUE(manager->Advise(Sink("manager")).ok());
  for (int i = 0; i < 50; ++i) {
    object_->Fire(testing::kSaid, {Variant::FromI4(i)});
    // "Fire on the object, then broadcast through the manager", as one piece of work.
    object_->PostNotification([object = object_, manager, i] {
      object->FireNow(testing::kSaid, {Variant::FromI4(1000 + i)});
      manager->FireNow(testing::kSaid, {Variant::FromI4(1000 + i)});
    });
  }
  NotificationQueue::Default().Drain();
  const auto log = log_->events();
  // 50 iterations of three events each: the Fire, then a FireNow on each object inside the posted
  // work.
  ASSERT_EQ(log.size(), 150u);
  for (int i = 0; i < 50; ++i) {
    EXPECT_EQ(log[3 * i].tag, "object");
    EXPECT_EQ(log[3 * i].args[0], Variant::FromI4(i));
    EXPECT_EQ(log[3 * i + 1].tag, "object");
    EXPECT_EQ(log[3 * i + 2].tag, "manager");
    EXPECT_EQ(log[3 * i + 2].args[0], Variant::FromI4(1000 + i));
  }
}

TEST(NotificationQueueTest, AFullLaneDropsCountsAndReportsTheWork) {
  ::orvex::testing::EventCapture reports;
  NotificationQueue queue(1, 2);
  ManualResetEvent entered;
  ManualResetEvent release;
  std::atomic<int> ran{0};
  ASSERT_TRUE(queue.Post(nullptr, [&] {
    entered.Set();
    release.Wait();
  }));
  entered.Wait();
  // The first post holds the only thread; the two accepted here wait, and the next two are
  // refused.
  EXPECT_TRUE(queue.Post(nullptr, [&] { ++ran; }));
  EXPECT_TRUE(queue.Post(nullptr, [&] { ++ran; }));
  EXPECT_FALSE(queue.Post(nullptr, [&] { ++ran; }));
  EXPECT_FALSE(queue.Post(nullptr, [&] { ++ran; }));
  // dropped counts both refusals, though only the first has been reported so far.
  EXPECT_EQ(queue.dropped(), 2u);
  // The first loss is reported at once; the second waits for the next report.
  EXPECT_THAT(reports.texts(),
              ::testing::ElementsAre("Events were lost: a notification thread had 2 events "
                                     "waiting; 1 lost since the last report (1 in all)."));
  release.Set();
  queue.Drain();
  // Only the two accepted posts ran after release; the refused ones never run.
  EXPECT_EQ(ran.load(), 2);
}

}  // namespace
}  // namespace orvex
