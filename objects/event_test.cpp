/*
 * Tests Event through the automation layer the way a client reaches it: members are called, put
 * and read by name, and results and error texts are checked. The tests cover the defaults and the
 * order of validation, the per-type setter checks, how dates are cut down and refused, and how
 * SetProps keeps what it stored on failure. They also cover name uniqueness and length, the pulses
 * and notifications an evaluation produces, cloning, usage names seen with the caller's rights,
 * and a reload through the object store.
 */
#include "objects/event.h"

#include <gtest/gtest.h>

#include <cmath>

#include "automation/server/call_context.h"
#include "automation/server/notification_queue.h"
#include "log/log_flags.h"
#include "objects/attach.h"
#include "objects/enumerator.h"
#include "objects/job.h"
#include "objects/job_queue.h"
#include "objects/object_call_testing.h"
#include "objects/object_lookup.h"
#include "objects/svc_mgr_internal.h"
#include "store/object_store.h"
#include "store/store_testing.h"
#include "test_support.h"

namespace orvex {
namespace {

// Builds a local-time OleDate. 1899-12-30 is OLE day zero, so At(1899, 12, 30, h, m) is a pure
// time of day.
OleDate At(int year, int month, int day, int hour = 0, int minute = 0, int second = 0) {
  return OleDate::FromLocal(
      {.year = year, .month = month, .day = day, .hour = hour, .minute = minute, .second = second});
}

class EventTest : public ObjectCallTest {
 protected:
  void SetUp() override {
    // Serve registers the Event class with the test runtime, and Advise connects the recording
    // sink so logged notifications can be counted.
    ObjectCallTest::SetUp();
    runtime_.Serve<Event>();
    ASSERT_TRUE(event_->Advise(sink_).ok());
  }

  HRESULT Call(std::string_view name, std::vector<Variant> inputs = {}) {
    return ObjectCallTest::Call(*event_, name, std::move(inputs));
  }
  HRESULT Put(std::string_view name, Variant value) {
    return ObjectCallTest::Put(*event_, name, std::move(value));
  }
  Variant Get(std::string_view name) {
    // Get fails the test on any non-S_OK result and returns the value the call left in
    // out_.result.
    EXPECT_EQ(ObjectCallTest::Get(*event_, name), S_OK) << name;
    return out_.result;
  }

  // SetProps arguments of a valid daily event "Nightly", 02:00 for 60 minutes, every 3 minutes.
  std::vector<Variant> DailyProps() const {
    // The position of each entry is the SetProps parameter order: 0 type, 1 name, 2 comment, 3
    // active duration, 4 pulse interval, 5 start time, 6 begin, 7 end, 8 flags, 9 presence file,
    // 10 unmodified duration, 11 days interval, 12 weeks interval, 13 days of week, 14 days, 15
    // months. Later tests replace entries by these indexes.
    return {Variant::FromI2(kEventDaily),
            Text("Nightly"),
            Text("c"),
            Variant::FromI4(60),
            Variant::FromI4(3),
            Variant::FromDate(At(1899, 12, 30, 2, 0).value()),
            Variant::FromDate(At(2026, 12, 1).value()),
            Variant::FromDate(At(2026, 12, 31).value()),
            Variant::FromI4(kEventEnabled | kEventLogHistory),
            Text(""),
            Variant::FromI4(0),
            Variant::FromI2(1),
            Variant::FromI2(1),
            Variant::FromI2(0),
            Variant::FromI4(0),
            Variant::FromI2(0)};
  }

  std::shared_ptr<Event> event_ = std::make_shared<Event>(runtime_);
  std::shared_ptr<testing::RecordingSink> sink_ = std::make_shared<testing::RecordingSink>();
};

TEST_F(EventTest, NewEventHasTheDefaultsAndFailsValidationInOrder) {
  EXPECT_EQ(Get("Type"), Variant::FromI2(0));
  EXPECT_EQ(Get("DaysInterval"), Variant::FromI2(1));
  EXPECT_EQ(Get("WeeksInterval"), Variant::FromI2(1));
  EXPECT_EQ(Get("Home"), Text("TESTHOST"));
  const auto publish = [&] { return Call("Publish"); };
  // Each publish fails on the first check still unmet: name, then type, then the duration a daily
  // event needs.
  EXPECT_EQ(publish(), E_INVALIDARG);
  EXPECT_EQ(ErrorText(), "Event Name must be specified!");
  ASSERT_EQ(Put("Name", Text("E")), S_OK);
  EXPECT_EQ(publish(), E_INVALIDARG);
  EXPECT_EQ(ErrorText(), "Invalid Event Type specified!");
  ASSERT_EQ(Put("Type", Variant::FromI2(kEventDaily)), S_OK);
  EXPECT_EQ(publish(), E_INVALIDARG);
  EXPECT_EQ(ErrorText(), "Active Duration must be between 1 and 1440.");
  ASSERT_EQ(Put("Type", Variant::FromI2(kEventStartup)), S_OK);
  // A startup event does not use the active duration, so publishing succeeds. Its result 1 is the
  // first ID the catalogue gives out.
  EXPECT_EQ(publish(), S_OK);
  EXPECT_EQ(out_.result, Variant::FromI4(1));
}

TEST_F(EventTest, SetterChecksApplyOnlyWhereTheTypeUsesTheProperty) {
  struct Case {
    int16_t type;
    const char* property;
    Variant value;
    const char* refusal;  // nullptr: accepted
  };
  const Case cases[] = {
      {kEventDaily, "DaysInterval", Variant::FromI2(0), "Days Interval must be > 0."},
      {kEventWeekly, "DaysInterval", Variant::FromI2(0), nullptr},
      {kEventWeekly, "WeeksInterval", Variant::FromI2(0), "Weeks Interval Value is invalid."},
      {kEventWeekly, "DaysOfTheWeek", Variant::FromI2(0), "Days of Week Value is invalid."},
      {kEventMonthlyDate, "Days", Variant::FromI4(0), "Days value is invalid."},
      {kEventMonthlyDate, "Months", Variant::FromI2(0), "Months value is invalid."},
      {kEventDaily, "Months", Variant::FromI2(0), nullptr},
      {kEventFilePresence, "PresenceFileName", Text(""),
       "You must specify a Presence FileName for the Event."},
      {kEventDaily, "MinuteActiveDuration", Variant::FromI4(1441),
       "Active Duration must be between 1 and 1440."},
      {kEventStartup, "MinuteActiveDuration", Variant::FromI4(1441), nullptr},
      {kEventDaily, "MinutePulseInterval", Variant::FromI4(61),
       "Pulse Interval must be > 0 and < Active Duration."},
      {kEventDaily, "Type", Variant::FromI2(8), "The Event Type is invalid."},
  };
  // Each case starts from valid daily properties, switches the type, and fills the weekly, monthly
  // and presence fields. That way only the property under test can be refused.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.property) + " on type " + std::to_string(c.type));
    ASSERT_EQ(Call("SetProps", DailyProps()), S_OK);
    ASSERT_EQ(Put("Type", Variant::FromI2(c.type)), S_OK);
    ASSERT_EQ(Put("DaysOfTheWeek", Variant::FromI2(1)), S_OK);
    ASSERT_EQ(Put("Days", Variant::FromI4(1)), S_OK);
    ASSERT_EQ(Put("Months", Variant::FromI2(1)), S_OK);
    ASSERT_EQ(Put("PresenceFileName", Text("/tmp/x")), S_OK);
    const Variant before = Get(c.property);
    // A refused put must leave the value read before it unchanged. An accepted put must read back
    // exactly what was put.
    const HRESULT hr = Put(c.property, c.value);
    if (c.refusal == nullptr) {
      EXPECT_EQ(hr, S_OK);
      EXPECT_EQ(Get(c.property), c.value);
    } else {
      EXPECT_EQ(hr, E_INVALIDARG);
      EXPECT_EQ(ErrorText(), c.refusal);
      EXPECT_EQ(Get(c.property), before);
    }
  }
}

TEST_F(EventTest, TimesAndDatesKeepOnlyTheirPart) {
  // A start time keeps only hours and minutes: 14:35:50 on a date reads back as 14:35 on day zero.
  // A begin date keeps only the day.
  ASSERT_EQ(Put("StartTime", Variant::FromDate(At(2026, 5, 17, 14, 35, 50).value())), S_OK);
  EXPECT_EQ(Get("StartTime"), Variant::FromDate(At(1899, 12, 30, 14, 35).value()));
  ASSERT_EQ(Put("BeginDate", Variant::FromDate(At(2026, 5, 17, 14, 35, 50).value())), S_OK);
  EXPECT_EQ(Get("BeginDate"), Variant::FromDate(At(2026, 5, 17).value()));
}

TEST_F(EventTest, EachDateSetterRefusesWhatSetPropsRefuses) {
  ASSERT_EQ(Call("SetProps", DailyProps()), S_OK);
  const struct {
    const char* property;
    const char* refusal;
  } setters[] = {
      {"StartTime", "StartTime parameter is not a valid time."},
      {"BeginDate", "BeginDate parameter is not a valid date."},
      {"EndDate", "EndDate parameter is not a valid date."},
  };
  const double year_99 = -657435.0 - 1;  // the day before 100-01-01
  const double year_10000 = 2958466.0;   // 10000-01-01
  // The list holds NaN, both infinities, huge values, and the days just outside years 100 to 9999.
  // Each of them must be refused with the setter's own text and leave the value unchanged.
  const double bad[] = {std::nan(""), INFINITY, -INFINITY, 1e308, -1e308, year_99, year_10000};
  for (const auto& setter : setters) {
    const Variant before = Get(setter.property);
    for (double value : bad) {
      SCOPED_TRACE(std::string(setter.property) + " = " + std::to_string(value));
      EXPECT_EQ(Put(setter.property, Variant::FromDate(value)), E_INVALIDARG);
      EXPECT_EQ(ErrorText(), setter.refusal);
      EXPECT_EQ(Get(setter.property), before);
    }
  }
}

TEST_F(EventTest, FlagsWithUseEndDateNeedAnEndAfterTheBeginning) {
  ASSERT_EQ(Call("SetProps", DailyProps()), S_OK);
  // An end date before the 1 December begin date is accepted while UseEndDate is off. Turning the
  // flag on is then refused, and the old flags stay.
  ASSERT_EQ(Put("EndDate", Variant::FromDate(At(2026, 11, 1).value())), S_OK);
  EXPECT_EQ(Put("Flags", Variant::FromI4(kEventEnabled | kEventUseEndDate)), E_INVALIDARG);
  EXPECT_EQ(ErrorText(), "Begin Date must be before End Date.");
  EXPECT_EQ(Get("Flags"), Variant::FromI4(kEventEnabled | kEventLogHistory));
}

TEST_F(EventTest, SetPropsStoresEverythingBeforeValidatingAndKeepsItOnFailure) {
  auto props = DailyProps();
  props[4] = Variant::FromI4(90);  // pulse interval > active duration
  EXPECT_EQ(Call("SetProps", props), E_INVALIDARG);
  EXPECT_EQ(ErrorText(), "Pulse Interval must be > 0 and < Active Duration.");
  // The name was stored before the pulse-interval check failed.
  EXPECT_EQ(event_->name(), "Nightly");
  EXPECT_EQ(Get("MinutePulseInterval"), Variant::FromI4(90));

  // A date that is not valid stops the storing there.
  props = DailyProps();
  props[1] = Text("Other");
  props[6] = Variant::FromDate(1e9);  // BeginDate
  props[8] = Variant::FromI4(0);      // Flags: after the dates, so not stored
  EXPECT_EQ(Call("SetProps", props), E_INVALIDARG);
  EXPECT_EQ(ErrorText(), "BeginDate parameter is not a valid date.");
  // The name comes before BeginDate in the parameter order, so it was stored before the bad date
  // stopped the storing.
  EXPECT_EQ(event_->name(), "Other");
  EXPECT_EQ(Get("Flags"), Variant::FromI4(kEventEnabled | kEventLogHistory));
}

TEST_F(EventTest, SetPropsRefusesANameAnotherEventHas) {
  auto other = std::make_shared<Event>(runtime_);
  other->set_name("Nightly");
  runtime_.catalogue().Publish(other);
  auto props = DailyProps();
  // Surrounding spaces and letter case differ from "Nightly", yet the name is still refused as a
  // duplicate.
  props[1] = Text(" NIGHTLY ");
  EXPECT_EQ(Call("SetProps", props), E_INVALIDARG);
  EXPECT_EQ(ErrorText(), "Event Name is not unique.");
  // Unlike a failed validation, a duplicate name leaves the name unset.
  EXPECT_EQ(event_->name(), "");
}

TEST_F(EventTest, NamesAreLimitedInCharactersNotBytes) {
  std::string two_byte_characters;
  for (int i = 0; i < 200; ++i) two_byte_characters += "\u00e9";  // 400 bytes
  const std::string too_long(256, 'n');
  for (const bool general_setter : {false, true}) {
    SCOPED_TRACE(general_setter ? "SetProps" : "put_Name");
    const auto set_name = [&](const std::string& name) {
      if (!general_setter) return Put("Name", Text(name));
      auto props = DailyProps();
      props[1] = Text(name);
      return Call("SetProps", props);
    };
    // 200 two-byte characters are 400 bytes but only 200 characters, so they pass. 256 single-byte
    // characters exceed the 255-character limit on both paths.
    EXPECT_EQ(set_name(two_byte_characters), S_OK) << ErrorText();
    EXPECT_EQ(event_->name(), two_byte_characters);
    EXPECT_EQ(set_name(too_long), E_INVALIDARG);
    EXPECT_EQ(ErrorText(), "The name is longer than 255 characters.");
    EXPECT_EQ(event_->name(), two_byte_characters);
  }
}

TEST_F(EventTest, EvaluationPulsesAndLogsTheMessageWithTheCycleAsRunTime) {
  ASSERT_EQ(Call("SetProps", DailyProps()), S_OK);
  ASSERT_EQ(Call("Publish"), S_OK);
  // Draining first delivers the notifications from SetProps and Publish, so the baseline count
  // excludes them.
  NotificationQueue::Default().Drain();
  const size_t before = sink_->events().size();

  const OleDate window_open = At(2026, 12, 12, 2, 0);
  // At 02:00 the 60-minute daily window has just opened on the 3-minute grid, so the event is both
  // active and pulsing.
  event_->EvaluateEvent(window_open);
  EXPECT_TRUE(event_->is_active());
  EXPECT_TRUE(event_->is_pulsing());
  event_->EvaluateEvent(At(2026, 12, 12, 2, 1));  // off the 3-minute grid
  EXPECT_FALSE(event_->is_active());
  EXPECT_FALSE(event_->is_pulsing());
  NotificationQueue::Default().Drain();
  const auto events = sink_->events();
  // Only the 02:00 evaluation adds a notification. Its arguments carry the Status category at
  // index 0, the cycle time at index 2 and the message at index 3.
  ASSERT_EQ(events.size(), before + 1);
  EXPECT_EQ(events.back().dispid, 1);
  EXPECT_EQ(events.back().args[0], Variant::FromI4(kLogStatus));
  EXPECT_EQ(events.back().args[2], Variant::FromDate(window_open.value()));
  EXPECT_EQ(events.back().args[3], Text("Event Pulsed"));
}

TEST_F(EventTest, PuttingTheTypeLetsADailyEventPulseAgainOnAnOffDay) {
  auto props = DailyProps();
  // A days interval of 2 from the 1 December begin date makes 2 December an off day.
  props[11] = Variant::FromI2(2);  // every second day
  ASSERT_EQ(Call("SetProps", props), S_OK);
  const OleDate off_day = At(2026, 12, 2, 2, 0);  // day 1 after FirstStart
  event_->EvaluateEvent(off_day);
  EXPECT_TRUE(event_->is_pulsing());  // the first pulse skips the day test
  event_->EvaluateEvent(At(2026, 12, 2, 2, 3));
  EXPECT_FALSE(event_->is_pulsing());  // an off day once it has pulsed
  // Putting the type again, even the same Daily value, lets the next evaluation on the off day
  // pulse again.
  ASSERT_EQ(Put("Type", Variant::FromI2(kEventDaily)), S_OK);
  event_->EvaluateEvent(At(2026, 12, 2, 2, 6));
  EXPECT_TRUE(event_->is_pulsing());
}

TEST_F(EventTest, CloneCopiesTheScheduleButNotTheNameOrTheRunState) {
  ASSERT_EQ(Call("SetProps", DailyProps()), S_OK);
  ASSERT_EQ(Call("Publish"), S_OK);
  ASSERT_EQ(Call("Clone"), S_OK);
  auto copy = std::dynamic_pointer_cast<Event>(*out_.result.GetDispatch());
  ASSERT_NE(copy, nullptr);
  // The copy gets the schedule but no name, and stays unpublished.
  EXPECT_EQ(copy->name(), "");
  EXPECT_FALSE(copy->published());
  EXPECT_EQ(copy->schedule(), event_->schedule());
}

TEST_F(EventTest, UsageNamesTheJobsAndQueuesThatAttachTheEvent) {
  // GetUsageNames looks through the service manager and the enumerators, so both must be served
  // here.
  runtime_.Serve<SvcMgrInternal>();
  RegisterEnumeratorClasses(runtime_.factories(), runtime_);
  ASSERT_EQ(Call("SetProps", DailyProps()), S_OK);
  ASSERT_EQ(Call("Publish"), S_OK);
  auto other = std::make_shared<Event>(runtime_);
  other->set_name("Weekly");
  runtime_.catalogue().Publish(other);

  const auto publish = [this](std::shared_ptr<ScheduledObject> object, const std::string& name,
                              std::vector<std::shared_ptr<Event>> events) {
    object->set_name(name);
    runtime_.catalogue().Publish(object);
    for (const auto& event : events) {
      EXPECT_EQ(ObjectCallTest::Call(*object, "AttachEvent", {Variant::FromDispatch(event)}), S_OK);
    }
    return object;
  };
  // More jobs than one batch of names; the last one uses the event.
  for (int i = 0; i < 120; ++i) {
    publish(std::make_shared<Job>(runtime_), "Job" + std::to_string(i),
            i == 119 ? std::vector{event_} : std::vector{other});
  }
  publish(std::make_shared<Job>(runtime_), "Beta", {other, event_});
  publish(std::make_shared<Job>(runtime_), "Alpha", {event_});
  publish(std::make_shared<JobQueue>(runtime_), "Queue", {event_});
  publish(std::make_shared<JobQueue>(runtime_), "Idle", {other});
  auto hidden = publish(std::make_shared<Job>(runtime_), "Hidden", {event_});
  // Hidden is owned by alice with an empty access list, so eve, the caller below, cannot read it.
  hidden->security().set_state(SecurityState{"TESTHOST\\alice", {}});

  // Found with the caller's rights: a job the caller may not read is not named.
  CallContext eve;
  eve.account = "TESTHOST\\eve";
  eve.uid = 1234;
  ScopedCallContext as_eve(eve);
  ASSERT_EQ(Call("GetUsageNames"), S_OK) << ErrorText();
  // Four users are found: the jobs Alpha, Beta and Job119 and the queue Queue. Idle uses only the
  // other event, and Hidden is not readable by eve. The names come back sorted.
  EXPECT_EQ(out_.result, Variant::FromI4(4));
  EXPECT_EQ(BstrElementsOf(out_.outputs.at(0)),
            (std::vector<std::string>{"Alpha", "Beta", "Job119", "Queue"}));
  // These are the object type codes returned for each name, one shared by the jobs and another for
  // the queue.
  EXPECT_EQ(I4ElementsOf(out_.outputs.at(1)), (std::vector<int32_t>{8, 8, 8, 0x10}));
}

TEST_F(EventTest, EveryPropertySurvivesARestartThroughTheObjectStore) {
  testing::TempDir dir;
  const std::string path = dir.File("OrvexSvc.Dat");
  // The store builds each object it loads through NewObjectOfKind, bound to the given runtime, so
  // the reload below creates objects in the restarted runtime.
  const auto factory = [](ObjectRuntime& runtime) {
    return [&runtime](ObjectKind kind) -> std::shared_ptr<CatalogObject> {
      return NewObjectOfKind(runtime, kind);
    };
  };
  ObjectStore store(path, runtime_.catalogue(), factory(runtime_));
  store.SaveLoadData(StoreAction::kLoad);
  runtime_.set_object_store(&store);  // every change of the published event saves

  std::vector<Variant> props = DailyProps();
  props[0] = Variant::FromI2(kEventWeekly);
  props[2] = Text("weekly run \xC3\xA9");
  // UseEndDate is valid here because the end date, 31 December, comes after the begin date, 1
  // December.
  props[8] = Variant::FromI4(kEventEnabled | kEventUseEndDate | kEventLogHistory);
  props[9] = Text("/srv/ready");
  props[10] = Variant::FromI4(15);
  props[12] = Variant::FromI2(2);
  props[13] = Variant::FromI2(0x22);
  props[14] = Variant::FromI4(0x40000001);
  props[15] = Variant::FromI2(0x0FFF);
  ASSERT_EQ(Call("SetProps", props), S_OK) << ErrorText();
  ASSERT_EQ(Call("Publish"), S_OK);
  ASSERT_EQ(Call("SetOwner", {Text("HOST\\Alice")}), S_OK);
  ASSERT_EQ(Call("SetTrusteeAccess", {Text("HOST\\bob"), Variant::FromI4(5)}), S_OK);
  ASSERT_EQ(Put("MinutePulseInterval", Variant::FromI4(7)), S_OK);  // the last change
  runtime_.set_object_store(nullptr);
  EXPECT_EQ(store.writes(), 4);  // Publish and the three changes after it

  TestObjectRuntime restarted;
  restarted.Serve<Event>();
  ObjectStore reopened(path, restarted.catalogue(), factory(restarted));
  reopened.SaveLoadData(StoreAction::kLoad);
  // The event reloads under ID 1, the ID it was published with.
  auto loaded = std::dynamic_pointer_cast<Event>(restarted.catalogue().Find(ObjectKind::kEvent, 1));
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(loaded->schedule(), event_->schedule());
  EXPECT_EQ(loaded->schedule().minute_pulse_interval, 7);
  EXPECT_EQ(loaded->name(), "Nightly");
  EXPECT_EQ(loaded->comment(), "weekly run \xC3\xA9");
  EXPECT_EQ(loaded->security().state(), event_->security().state());
  // The owner reads back as HOST\alice, although SetOwner was given HOST\Alice.
  EXPECT_EQ(loaded->security().owner(), "HOST\\alice");
  // The next event published continues above the stored IDs.
  auto next = std::make_shared<Event>(restarted);
  // The restarted catalogue gives out ID 2 next, so new IDs start above the ones it loaded.
  EXPECT_EQ(restarted.catalogue().Publish(next), 2);
}

}  // namespace
}  // namespace orvex
