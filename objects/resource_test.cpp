/*
 * Drives Resource through its automation members (Call, Get, Put) and its C++ interface on a test
 * runtime whose master performance query reads fake /proc files from a fixture, and checks
 * results, error texts, fired events, saves and the query's counter count. SetUp serves the class,
 * installs `query_` as the master query and writes baseline uptime and CPU figures, so a later
 * rewrite and a second collection give a known percentage. NewResource builds each resource
 * through SetGeneralProps and, unless told not to, Publish, which is what puts it in the
 * catalogue. The tests cover validation order, setter masks and log texts, pool accounting under
 * unsigned and parallel use, condition evaluation, counter binding, cloning, browsing and access
 * checks.
 */
#include "objects/resource.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "objects/attach.h"
#include "objects/object_call_testing.h"
#include "objects/svc_mgr_internal.h"
#include "automation/server/call_context.h"
#include "automation/server/notification_queue.h"
#include "log/log_flags.h"
#include "platform/perf/perf_testing.h"
#include "platform/text.h"

namespace orvex {
namespace {

// Event codes as the recorder reports them; each expected Events entry starts with one of them,
// followed by the mask or log level and the text.
constexpr DISPID kMessageLogged = 1;
constexpr DISPID kPropertyChanged = 2;
// The counter that every system resource here watches unless a test renames it.
constexpr const char* kTotalCpu = "% Processor Time";

using Events = FiredEvents;

// SetGeneralProps and the string properties take their text as BSTR variants.
Variant Str(const std::string& text) { return Variant::FromBstr(Bstr(text)); }

// A value that is not a BSTR array becomes one marker element, so a wrong result shows up as a
// readable mismatch.
std::vector<std::string> Strings(const Variant& value) {
  return BstrElementsOf(value).value_or(std::vector<std::string>{"<not a BSTR array>"});
}

// The general properties in SetGeneralProps order.
struct Props {
  std::string name = "R";
  std::string comment = "c";
  // The defaults form an enabled user-defined pool with 2 of 2 units and no counter fields, which
  // publishes as it stands.
  int16_t type = kResourceUserDefined;
  int32_t current_qty = 2;
  int32_t max_qty = 2;
  std::string object_name = "";
  std::string instance_name = "";
  std::string counter_name = "";
  int32_t condition = 0;
  int32_t condition_value = 0;
  int32_t flags = kResourceEnabled;

  // The order and variant types must match SetGeneralProps' parameters: the type goes as I2, every
  // number as I4.
  std::vector<Variant> Args() const {
    return {Str(name),
            Str(comment),
            Variant::FromI2(type),
            Variant::FromI4(current_qty),
            Variant::FromI4(max_qty),
            Str(object_name),
            Str(instance_name),
            Str(counter_name),
            Variant::FromI4(condition),
            Variant::FromI4(condition_value),
            Variant::FromI4(flags)};
  }
};

// A system resource on the total processor time, with a comparison.
Props CpuProps(int32_t condition, int32_t value, std::string name = "Cpu") {
  Props p;
  p.name = std::move(name);
  // The Processor object needs an instance; the loading test shows that an empty one makes the
  // counter fail.
  p.type = kResourceSystem;
  p.object_name = "Processor";
  p.instance_name = "_Total";
  p.counter_name = kTotalCpu;
  p.condition = condition;
  p.condition_value = value;
  return p;
}

class ResourceTest : public ObjectCallTest {
 protected:
  void SetUp() override {
    ObjectCallTest::SetUp();
    runtime_.Serve<Resource>();
    // The query is installed before any resource publishes, because Publish adds a system
    // resource's counter to it.
    runtime_.set_performance_query(query_);
    // Baseline of 100 s uptime and 0 busy, 0 idle ticks; the condition test later writes 160 s and
    // 750 busy, 250 idle, so the second collection gives 750 / (750 + 250) = 75% busy.
    fixture_.Write("/proc/uptime", "100.00 1.00\n");
    WriteCpu(0, 0);
  }

  // /proc/stat with the total CPU line at `busy` busy and `idle` idle ticks.
  void WriteCpu(uint64_t busy, uint64_t idle) {
    // Besides the total line, the two per-CPU lines are what make the browsing test list the
    // Processor instances "0" and "1" next to "_Total".
    fixture_.Write("/proc/stat", "cpu " + std::to_string(busy) + " 0 0 " + std::to_string(idle) +
                                     "\ncpu0 0 0 0 0\ncpu1 0 0 0 0\n");
  }

  // EXPECT rather than ASSERT, so a failing step is reported and the caller still gets the
  // resource.
  std::shared_ptr<Resource> NewResource(const Props& props, bool publish = true) {
    auto resource = std::make_shared<Resource>(runtime_);
    EXPECT_EQ(Call(*resource, "SetGeneralProps", props.Args()), S_OK) << ErrorText();
    if (publish) {
      EXPECT_EQ(Call(*resource, "Publish"), S_OK) << ErrorText();
    }
    return resource;
  }

  int32_t IntOf(AutomationObject& object, std::string_view property) {
    EXPECT_EQ(Get(object, property), S_OK) << property;
    // The sentinel makes a result that is not an I4 fail the comparison visibly.
    return out_.result.GetI4().value_or(-12345);
  }

  PerfFixture fixture_;
  std::shared_ptr<PerfQuery> query_ = fixture_.NewQuery("TESTHOST");
};

// Compares the members that answer as not implemented against the harness's expected list.
TEST_F(ResourceTest, NoMemberIsAPlaceholder) {
  auto resource = NewResource(Props{});
  ExpectOnlyTheseAreNotImplemented(*resource);
}

// A fresh resource reads back as all zeros and empty strings, type 0 included.
TEST_F(ResourceTest, NewResourceHasNoTypeAndTheGeneralPropertiesRoundTrip) {
  auto resource = std::make_shared<Resource>(runtime_);
  EXPECT_EQ(resource->type(), 0);
  ASSERT_EQ(Call(*resource, "GetGeneralProps"), S_OK);
  EXPECT_EQ(out_.outputs,
            (std::vector<Variant>{Text(""), Text(""), Variant::FromI2(0), Variant::FromI4(0),
                                  Variant::FromI4(0), Text(""), Text(""), Text(""),
                                  Variant::FromI4(0), Variant::FromI4(0), Variant::FromI4(0)}));
  // The name's surrounding blanks and tab are trimmed on the way in, hence the expected name set
  // below; the negative ConditionValue shows it round-trips as a signed value.
  Props p = CpuProps(kConditionGreaterOrEqual, -7, "  Busy CPU \t");
  p.current_qty = 3;
  p.max_qty = 9;
  p.flags = kResourceEnabled | kResourceLogHistory;
  ASSERT_EQ(Call(*resource, "SetGeneralProps", p.Args()), S_OK) << ErrorText();
  ASSERT_EQ(Call(*resource, "GetGeneralProps"), S_OK);
  p.name = "Busy CPU";
  EXPECT_EQ(out_.outputs, p.Args());
  EXPECT_EQ(resource->type(), kResourceSystem);
  EXPECT_EQ(IntOf(*resource, "Condition"), kConditionGreaterOrEqual);
  EXPECT_EQ(IntOf(*resource, "ConditionValue"), -7);
  EXPECT_EQ(IntOf(*resource, "CurrentQty"), 3);
  EXPECT_EQ(IntOf(*resource, "MaxQty"), 9);
}

// Each case breaks one rule and passes, or does not reach, the ones checked after it, so the
// expected text shows the order: type, name present, name unique, object name, counter name,
// condition range, then the pool quantities.
TEST_F(ResourceTest, PublishValidatesInOrderAndTheFirstFailureWins) {
  auto taken = NewResource(Props{.name = "Taken"});
  const auto system = [](std::string object, std::string counter, int32_t condition) {
    return ResourceRecord{kResourceSystem,    0,         0, std::move(object), "",
                          std::move(counter), condition, 0};
  };
  const auto user = [](int32_t current, int32_t max) {
    return ResourceRecord{kResourceUserDefined, current, max, "", "", "", 99, 0};
  };
  // First case: the empty name and the current above max are both hidden behind the invalid type.
  // "TAKEN" clashes with "Taken", so uniqueness disregards case. user(5, -1) publishes because -1
  // is 4294967295 as unsigned; the condition 99 of a pool passes unchecked.
  const struct {
    ResourceRecord record;
    std::string name;
    const char* failure;  // nullptr: published
  } cases[] = {
      {{0, 5, 1, "", "", "", 9, 0}, "", "Resource Type is invalid."},
      {{3, 0, 0, "", "", "", 0, 0}, "A", "Resource Type is invalid."},
      {{-1, 0, 0, "", "", "", 0, 0}, "A", "Resource Type is invalid."},
      {system("", "", 9), "", "Resource Name must be specified."},
      {user(5, 1), "", "Resource Name must be specified."},
      {system("", "", 9), "TAKEN", "Resource Name is not unique."},
      {system("", "", 9), "A", "'Object Name' is required for System-Type Resource."},
      {system("Processor", "", 9), "A", "'Counter Name' is required for System-Type Resource."},
      {system("Processor", kTotalCpu, 6), "A",
       "Invalid Condition Type for a System-Type Resource."},
      {system("Processor", kTotalCpu, -1), "A",
       "Invalid Condition Type for a System-Type Resource."},
      {user(5, 4), "A", "'Current Quantity' must be less than or equal to 'Max Quantity'."},
      // Quantities compare as unsigned: -1 is the largest quantity there is.
      {user(-1, 5), "A", "'Current Quantity' must be less than or equal to 'Max Quantity'."},
      {user(5, -1), "B", nullptr},
      {user(4, 4), "C", nullptr},  // the counter fields of a pool are not checked
  };
  for (const auto& c : cases) {
    auto resource = std::make_shared<Resource>(runtime_);
    // set_record bypasses SetGeneralProps' checks, so only Publish's validation judges the raw
    // record.
    resource->set_record(c.record);
    resource->set_name(c.name);
    const HRESULT hr = Call(*resource, "Publish");
    if (c.failure == nullptr) {
      EXPECT_EQ(hr, S_OK) << c.name << ": " << ErrorText();
      EXPECT_GT(resource->id(), 0);
    } else {
      EXPECT_EQ(hr, E_INVALIDARG) << c.failure;
      EXPECT_EQ(ErrorText(), c.failure);
      // A refused Publish assigns no ID.
      EXPECT_EQ(resource->id(), 0) << c.failure;
    }
  }
}

// A failed validation keeps the stored values (name "Renamed", quantities 5 and 3) but saves
// nothing and fires nothing.
TEST_F(ResourceTest, SetGeneralPropsKeepsWhatItStoredWhenTheValidationFails) {
  auto resource = NewResource(Props{.name = "Pool"});
  auto recorder = Record(*resource);
  const int saves = runtime_.saves();
  Props bad{.name = "Renamed", .current_qty = 5, .max_qty = 3};
  EXPECT_EQ(Call(*resource, "SetGeneralProps", bad.Args()), E_INVALIDARG);
  EXPECT_EQ(ErrorText(), "'Current Quantity' must be less than or equal to 'Max Quantity'.");
  EXPECT_EQ(resource->name(), "Renamed");
  EXPECT_EQ(resource->record().current_qty, 5);
  EXPECT_EQ(resource->record().max_qty, 3);
  EXPECT_EQ(runtime_.saves(), saves);
  EXPECT_EQ(recorder->Take(), Events{});

  // A name that another resource has is refused before anything is stored.
  NewResource(Props{.name = "Other"});
  // " other " trims to a case-insensitive match of "Other", and this refusal comes before anything
  // is stored: the name and quantity stay as they were.
  Props clash{.name = " other ", .current_qty = 1, .max_qty = 1};
  EXPECT_EQ(Call(*resource, "SetGeneralProps", clash.Args()), E_INVALIDARG);
  EXPECT_EQ(ErrorText(), "Resource Name is not unique.");
  EXPECT_EQ(resource->name(), "Renamed");
  EXPECT_EQ(resource->record().current_qty, 5);

  const int saves_before_success = runtime_.saves();
  ASSERT_EQ(Call(*resource, "SetGeneralProps", Props{.name = "Pool"}.Args()), S_OK);
  EXPECT_EQ(runtime_.saves(), saves_before_success + 1);
  // 0xFBF holds the name, comment, flags, quantity and condition bits that the setter test shows
  // one by one, but not 0x40, the screen position bit.
  EXPECT_EQ(recorder->Take(),
            (Events{{kPropertyChanged, 0xFBF, ""},
                    {kMessageLogged, kLogInfo, "One or More General Properties Modified."}}));
}

// Cases run in order on the same two objects, so later checks depend on earlier ones: MaxQty 8 is
// refused because CurrentQty was just set to 9, while -1 is accepted as the largest unsigned
// quantity. The cpu's MaxQty 0 is below its CurrentQty of 2 and is still accepted.
TEST_F(ResourceTest, EverySetterChecksFiresItsBitAndLogsItsText) {
  auto pool = NewResource(Props{.name = "Pool", .current_qty = 2, .max_qty = 4});
  auto cpu = NewResource(CpuProps(kConditionLess, 50));
  const struct {
    std::shared_ptr<Resource> resource;
    const char* property;
    Variant value;
    const char* refusal;  // nullptr: accepted with `mask` and `message`
    int32_t mask;
    const char* message;
  } cases[] = {
      {pool, "Name", Text(""), "Resource Name can not be empty.", 0, ""},
      {pool, "Name", Text(" CPU "), "Resource Name is not unique.", 0, ""},
      {pool, "Name", Text(" Pool 2 "), nullptr, 0x1, "Object Name Modified."},
      {pool, "Comment", Text("for the nightly loads"), nullptr, 0x2, "Object Comment Modified."},
      {pool, "Flags", Variant::FromI4(kResourceEnabled), nullptr, 0x4, "Run-Time Flags Modified."},
      {pool, "CurrentQty", Variant::FromI4(9), nullptr, 0x8, "Current Resource Quantity Modified."},
      {pool, "MaxQty", Variant::FromI4(8),
       "'Current Quantity' must be less than or equal to 'Max Quantity'.", 0, ""},
      {pool, "MaxQty", Variant::FromI4(-1), nullptr, 0x10, "Maximum Quantity Modified."},
      {pool, "ScreenPosX", Variant::FromI4(10), nullptr, 0x40, "ScreenX Position Modified."},
      {pool, "ScreenPosY", Variant::FromI4(20), nullptr, 0x40, "ScreenY Position Modified."},
      // The condition code is checked for system resources only.
      {pool, "Condition", Variant::FromI4(77), nullptr, 0x400, "Condition Modified."},
      {cpu, "Condition", Variant::FromI4(6), "Invalid Condition Type for a System-Type Resource.",
       0, ""},
      {cpu, "Condition", Variant::FromI4(kConditionNotEqual), nullptr, 0x400,
       "Condition Modified."},
      {cpu, "ConditionValue", Variant::FromI4(-3), nullptr, 0x800, "Condition Value Modified."},
      // A system resource's quantities are not checked against each other.
      {cpu, "MaxQty", Variant::FromI4(0), nullptr, 0x10, "Maximum Quantity Modified."},
  };
  for (const auto& c : cases) {
    // A new recorder per case, so each one sees only the events of its own put.
    auto recorder = Record(*c.resource);
    const HRESULT hr = Put(*c.resource, c.property, c.value);
    if (c.refusal != nullptr) {
      EXPECT_EQ(hr, E_INVALIDARG) << c.property;
      EXPECT_EQ(ErrorText(), c.refusal);
      // A refused put fires and logs nothing.
      EXPECT_EQ(recorder->Take(), Events{}) << c.property;
      continue;
    }
    EXPECT_EQ(hr, S_OK) << c.property << ": " << ErrorText();
    EXPECT_EQ(recorder->Take(),
              (Events{{kPropertyChanged, c.mask, ""}, {kMessageLogged, kLogInfo, c.message}}))
        << c.property;
    ASSERT_EQ(Get(*c.resource, c.property), S_OK);
    if (c.value.GetBstr()) {
      // String properties read back trimmed, as " Pool 2 " comes back "Pool 2".
      EXPECT_EQ(out_.result, Text(TrimWhitespace(c.value.GetBstr()->str()))) << c.property;
    } else {
      EXPECT_EQ(out_.result, c.value) << c.property;
    }
  }
  // Putting CurrentQty leaves what jobs hold alone.
  ASSERT_TRUE(pool->TryAcquire(7, 4));
  ASSERT_EQ(Put(*pool, "CurrentQty", Variant::FromI4(1)), S_OK);
  EXPECT_EQ(pool->holdings(), (std::map<int32_t, int32_t>{{7, 4}}));

  // Owner and trustee changes are saved and announced, but not logged.
  auto recorder = Record(*pool);
  ASSERT_EQ(Call(*pool, "SetTrusteeAccess", {Text("CORP\\bob"), Variant::FromI4(1)}), S_OK);
  // Mask 0 is the property-change event of a trustee change, and no log message follows it.
  EXPECT_EQ(recorder->Take(), (Events{{kPropertyChanged, 0, ""}}));
}

TEST_F(ResourceTest, ChangesBeforePublishingNeitherNotifyNorLog) {
  auto resource = NewResource(Props{}, /*publish=*/false);
  auto recorder = Record(*resource);
  ASSERT_EQ(Put(*resource, "CurrentQty", Variant::FromI4(1)), S_OK);
  ASSERT_EQ(Put(*resource, "ScreenPosX", Variant::FromI4(1)), S_OK);
  EXPECT_EQ(recorder->Take(), Events{});
  // An unpublished resource stores puts but is never saved.
  EXPECT_EQ(runtime_.saves(), 0);
}

// Trace: 2 units; jobs 1 and 2 take one each, leaving 0; job 3 is refused, and job 4's need of 3
// exceeds what is there. Job 1 asking again succeeds at no charge. Releasing job 1 returns 1; the
// repeat and the unknown job 99 change nothing; then job 3 takes the last unit.
TEST_F(ResourceTest, APoolLetsJobsStartUpToItsQuantity) {
  auto pool = NewResource(Props{.current_qty = 2, .max_qty = 2});
  EXPECT_TRUE(pool->TryAcquire(1, 1));
  EXPECT_TRUE(pool->TryAcquire(2, 1));
  EXPECT_FALSE(pool->TryAcquire(3, 1));  // the third job waits
  EXPECT_FALSE(pool->TryAcquire(4, 3));  // more than the pool ever has
  EXPECT_EQ(pool->record().current_qty, 0);
  // A job that holds its quantity already is not charged again.
  EXPECT_TRUE(pool->TryAcquire(1, 1));
  EXPECT_EQ(pool->record().current_qty, 0);
  pool->Release(1);
  pool->Release(1);  // nothing held any more
  pool->Release(99);
  EXPECT_EQ(pool->record().current_qty, 1);
  EXPECT_TRUE(pool->TryAcquire(3, 1));
  EXPECT_EQ(pool->holdings(), (std::map<int32_t, int32_t>{{2, 1}, {3, 1}}));

  // A larger need replaces a smaller holding without losing it from the pool.
  auto big = NewResource(Props{.name = "Big", .current_qty = 5, .max_qty = 5});
  // 5 - 2 = 3 free; asking 3 while holding 2 charges only the difference of 1, leaving 2, and the
  // single release returns the whole 3, back to 5.
  ASSERT_TRUE(big->TryAcquire(1, 2));
  ASSERT_TRUE(big->TryAcquire(1, 3));
  EXPECT_EQ(big->record().current_qty, 2);
  big->Release(1);
  EXPECT_EQ(big->record().current_qty, 5);
}

TEST_F(ResourceTest, QuantitiesCompareAsUnsigned) {
  // -1 is 4294967295 units. Two takes of 2000000000 leave 4294967295 - 4000000000 = 294967295
  // free, and the two releases restore -1.
  auto huge = NewResource(Props{.name = "Huge", .current_qty = -1, .max_qty = -1});
  EXPECT_TRUE(huge->TryAcquire(1, 2000000000));
  EXPECT_TRUE(huge->TryAcquire(2, 2000000000));
  EXPECT_EQ(static_cast<uint32_t>(huge->record().current_qty), 0xFFFFFFFFu - 4000000000u);
  huge->Release(1);
  huge->Release(2);
  EXPECT_EQ(huge->record().current_qty, -1);
  auto small = NewResource(Props{.name = "Small", .current_qty = 10, .max_qty = 10});
  // Asked as unsigned, -1 exceeds the 10 units, so the refusal changes nothing.
  EXPECT_FALSE(small->TryAcquire(1, -1));  // 4294967295 units
  EXPECT_EQ(small->record().current_qty, 10);
}

// Job 5 holds all of A and all of B; job 6's take of 0 units from B succeeds.
TEST_F(ResourceTest, ReleaseJobResourcesReleasesWhatTheCatalogueStillHolds) {
  auto a = NewResource(Props{.name = "A", .current_qty = 2, .max_qty = 2});
  auto b = NewResource(Props{.name = "B", .current_qty = 3, .max_qty = 3});
  ASSERT_TRUE(a->TryAcquire(5, 2));
  ASSERT_TRUE(b->TryAcquire(5, 3));
  ASSERT_TRUE(b->TryAcquire(6, 0));
  // B leaves the catalogue: its holding stays where it is.
  runtime_.catalogue().Remove(ObjectKind::kResource, b->id());
  const std::array<int32_t, 3> ids = {a->id(), b->id(), 4711};
  // B, no longer in the catalogue, and the unknown ID 4711 are skipped, so only A gets its 2 units
  // back.
  ReleaseJobResources(runtime_.catalogue(), 5, ids);
  EXPECT_EQ(a->record().current_qty, 2);
  EXPECT_EQ(b->record().current_qty, 0);
  EXPECT_TRUE(a->holdings().empty());
}

// Job updates of one queue pass acquire and release in parallel; the pool never lends more than
// it has and ends where it started.
TEST_F(ResourceTest, ParallelAcquisitionsNeverOverdrawThePool) {
  // Six threads over three units: `holding` counts threads between acquire and release, and `most`
  // records its highest value, which must never exceed the pool.
  constexpr int kPool = 3;
  auto pool = NewResource(Props{.current_qty = kPool, .max_qty = kPool});
  std::atomic<int> holding{0};
  std::atomic<int> most{0};
  std::atomic<int> acquired{0};
  std::vector<std::thread> threads;
  for (int job = 1; job <= 6; ++job) {
    threads.emplace_back([&, job] {
      for (int round = 0; round < 3000; ++round) {
        if (!pool->TryAcquire(job, 1)) continue;
        ++acquired;
        const int now = ++holding;
        // The CAS loop raises `most` to `now` unless another thread has already stored more; a
        // failed compare_exchange_weak reloads `seen`, and the loop ends once `now` is not above
        // it.
        int seen = most;
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
        --holding;
        pool->Release(job);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_LE(most, kPool);
  EXPECT_GT(acquired, 0);
  EXPECT_EQ(pool->record().current_qty, kPool);
  EXPECT_TRUE(pool->holdings().empty());
}

TEST_F(ResourceTest, ASystemResourceComparesTheCounterOnceTwoSamplesExist) {
  auto cpu = NewResource(CpuProps(kConditionLess, 80));
  // Publishing added exactly one counter to the master query.
  EXPECT_EQ(query_->counter_count(), 1u);
  // With no collection yet the counter cannot be read; the refusal also sets the error text on
  // this thread.
  EXPECT_FALSE(cpu->TryAcquire(1, 1));
  EXPECT_EQ(GetErrorInfo().value_or(ErrorInfo{}).description, "Failure getting Counter value.");
  query_->Collect();
  // Cleared before each check, so each one sees only the error its own call set.
  ClearErrorInfo();
  EXPECT_FALSE(cpu->TryAcquire(1, 1));  // a percentage of time needs a second sample
  EXPECT_EQ(GetErrorInfo().value_or(ErrorInfo{}).description, "Failure getting Counter value.");
  fixture_.Write("/proc/uptime", "160.00 1.00\n");
  WriteCpu(750, 250);  // 75% busy since the first sample
  query_->Collect();

  const struct {
    int32_t condition;
    int32_t value;
    bool available;
  } cases[] = {
      {kConditionLess, 80, true},          {kConditionLess, 75, false},
      {kConditionLessOrEqual, 75, true},   {kConditionLessOrEqual, 74, false},
      {kConditionEqual, 75, true},         {kConditionEqual, 76, false},
      {kConditionGreater, 74, true},       {kConditionGreater, 75, false},
      {kConditionGreaterOrEqual, 0, true}, {kConditionGreaterOrEqual, 76, false},
      {kConditionNotEqual, 0, true},       {kConditionNotEqual, 75, false},
  };
  // Each case rewrites only the comparison on the same 75% reading, testing each relation on both
  // sides of its boundary.
  for (const auto& c : cases) {
    ResourceRecord r = cpu->record();
    r.condition = c.condition;
    r.condition_value = c.value;
    cpu->set_record(r);
    ClearErrorInfo();
    EXPECT_EQ(cpu->TryAcquire(1, 1), c.available) << c.condition << " " << c.value;
    // A readable counter leaves no error, whether the condition holds or not.
    EXPECT_FALSE(GetErrorInfo().has_value());
  }
  // Nothing is held or counted, and an unknown condition refuses.
  EXPECT_TRUE(cpu->holdings().empty());
  ResourceRecord r = cpu->record();
  r.condition = 9;
  cpu->set_record(r);
  // Condition 9 is none of the six codes, and TryAcquire refuses.
  EXPECT_FALSE(cpu->TryAcquire(1, 1));
  // A resource that is neither kind refuses too.
  r.type = 7;
  cpu->set_record(r);
  EXPECT_FALSE(cpu->TryAcquire(1, 1));
}

// The fixture has no such counter, so Publish fails after assigning the ID, leaving the resource
// outside the catalogue with no counter added.
TEST_F(ResourceTest, PublishingACounterThatDoesNotExistLeavesTheResourceOutOfTheCatalogue) {
  Props p = CpuProps(kConditionLess, 1);
  p.counter_name = "% Coffee Time";
  auto resource = NewResource(p, /*publish=*/false);
  EXPECT_EQ(Call(*resource, "Publish"), E_INVALIDARG);
  EXPECT_EQ(ErrorText(), "Unable to add System-Defined resource.");
  EXPECT_EQ(resource->id(), 1);
  EXPECT_EQ(runtime_.catalogue().Count(ObjectKind::kResource), 0u);
  EXPECT_EQ(query_->counter_count(), 0u);
  // It has its ID, so a second Publish just returns it.
  EXPECT_EQ(Call(*resource, "Publish"), S_OK);
  EXPECT_EQ(out_.result, Variant::FromI4(1));
  EXPECT_EQ(runtime_.catalogue().Count(ObjectKind::kResource), 0u);

  // With no master query, Publish fails with a longer text; a pool publishes anyway.
  runtime_.set_performance_query(nullptr);
  auto orphan = NewResource(CpuProps(kConditionLess, 1, "Orphan"), /*publish=*/false);
  EXPECT_EQ(Call(*orphan, "Publish"), E_INVALIDARG);
  EXPECT_EQ(ErrorText(), "Unable to add System-Defined resource.  Master HQUERY is NULL!");
  // A pool needs no counter.
  NewResource(Props{.name = "Pool"});
}

TEST_F(ResourceTest, SetGeneralPropsReplacesTheCounterAndDeletionRemovesIt) {
  auto cpu = NewResource(CpuProps(kConditionGreaterOrEqual, 0));
  ASSERT_EQ(query_->counter_count(), 1u);
  // Swapping to a counter of process entries keeps the count at one, and a count is read after one
  // collection: 2 processes against a condition of at least 2.
  Props processes = CpuProps(kConditionGreaterOrEqual, 2);
  processes.object_name = "System";
  processes.instance_name = "";
  processes.counter_name = "Processes";
  fixture_.AddProcEntry("1");
  fixture_.AddProcEntry("2");
  ASSERT_EQ(Call(*cpu, "SetGeneralProps", processes.Args()), S_OK) << ErrorText();
  EXPECT_EQ(query_->counter_count(), 1u);
  query_->Collect();
  EXPECT_TRUE(cpu->TryAcquire(1, 1));  // 2 processes, read after one sample

  auto recorder = Record(*cpu);
  Props missing = processes;
  missing.counter_name = "Zombies";
  // The old counter is removed before the new one fails, so after the E_ABORT and the logged text
  // the resource has none.
  EXPECT_EQ(Call(*cpu, "SetGeneralProps", missing.Args()), E_ABORT);
  EXPECT_EQ(ErrorText(), "Unable to register new Resource Counter.");
  EXPECT_EQ(recorder->Take(),
            (Events{{kMessageLogged, kLogInfo, "Unable to register new Resource Counter."}}));
  EXPECT_EQ(query_->counter_count(), 0u);

  ASSERT_EQ(Call(*cpu, "SetGeneralProps", CpuProps(kConditionLess, 1).Args()), S_OK);
  EXPECT_EQ(query_->counter_count(), 1u);
  // Becoming a pool drops the counter.
  ASSERT_EQ(Call(*cpu, "SetGeneralProps", Props{.name = "Cpu"}.Args()), S_OK);
  EXPECT_EQ(query_->counter_count(), 0u);
  ASSERT_EQ(Call(*cpu, "SetGeneralProps", CpuProps(kConditionLess, 1).Args()), S_OK);
  EXPECT_EQ(query_->counter_count(), 1u);

  // A resource outside the catalogue holds no counter; one inside loses it with the deletion.
  auto outside = NewResource(CpuProps(kConditionLess, 1, "Outside"), /*publish=*/false);
  // The unpublished "Outside" adds nothing; deleting "cpu" finds "Cpu" and removes its counter.
  EXPECT_EQ(query_->counter_count(), 1u);
  SvcMgrInternal manager(runtime_);
  ASSERT_EQ(Call(manager, "DeleteResource", {Text("cpu")}), S_OK);
  EXPECT_EQ(runtime_.catalogue().Count(ObjectKind::kResource), 0u);
  EXPECT_EQ(query_->counter_count(), 0u);
}

TEST_F(ResourceTest, LoadingFreesTheWholeQuantityAndAddsTheCounter) {
  auto pool = std::make_shared<Resource>(runtime_);
  pool->set_record({kResourceUserDefined, 3, 5, "", "", "", 0, 0});
  // The store's order: insert under the saved ID, then OnLoaded, which frees the whole quantity, 3
  // becoming 5, and adds no counter for a pool.
  ASSERT_TRUE(runtime_.catalogue().InsertLoaded(pool, 4));
  EXPECT_TRUE(pool->OnLoaded());
  EXPECT_EQ(pool->record().current_qty, 5);
  EXPECT_EQ(query_->counter_count(), 0u);

  auto cpu = std::make_shared<Resource>(runtime_);
  cpu->set_record({kResourceSystem, 0, 0, "Processor", "_Total", kTotalCpu, 4, 0});
  ASSERT_TRUE(runtime_.catalogue().InsertLoaded(cpu, 5));
  EXPECT_TRUE(cpu->OnLoaded());
  EXPECT_EQ(query_->counter_count(), 1u);

  // Never inserted, yet OnLoaded still tries the counter; Processor without an instance fails, and
  // the count stays at one.
  auto broken = std::make_shared<Resource>(runtime_);
  broken->set_record({kResourceSystem, 0, 0, "Processor", "", kTotalCpu, 4, 0});
  EXPECT_FALSE(broken->OnLoaded());  // the processor needs an instance
  EXPECT_EQ(query_->counter_count(), 1u);
}

TEST_F(ResourceTest, CloneCopiesTheRecordButNotTheNameOrTheHoldings) {
  auto pool = NewResource(Props{.name = "Pool", .current_qty = 2, .max_qty = 6});
  ASSERT_TRUE(pool->TryAcquire(1, 2));
  // Job 1 holds both free units, yet the copy starts with no holdings, an empty name and no
  // catalogue entry.
  ASSERT_EQ(Call(*pool, "Clone"), S_OK);
  auto copy = std::dynamic_pointer_cast<Resource>(ResultObject());
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->name(), "");
  EXPECT_FALSE(copy->published());
  EXPECT_EQ(copy->record(), pool->record());
  EXPECT_TRUE(copy->holdings().empty());

  // CloneEx keeps the name, so on this server it works for a source that is not published.
  auto draft = NewResource(Props{.name = "Draft", .current_qty = 1, .max_qty = 3},
                           /*publish=*/false);
  // The draft is not in the catalogue, so the copy's kept name clashes with nothing.
  ASSERT_EQ(Call(*draft, "CloneEx", {Text("testhost")}), S_OK) << ErrorText();
  auto remote = std::dynamic_pointer_cast<Resource>(ResultObject());
  ASSERT_NE(remote, nullptr);
  EXPECT_NE(remote, draft);
  EXPECT_EQ(remote->name(), "Draft");
  EXPECT_EQ(remote->record(), draft->record());
  // The published Pool's name is already in the catalogue, and its CloneEx fails with the text
  // below.
  EXPECT_EQ(Call(*pool, "CloneEx", {Text("testhost")}), E_FAIL);
  EXPECT_EQ(ErrorText(), "Unable to Clone Resource.");
}

TEST_F(ResourceTest, BrowsingListsObjectsCountersInstancesAndExplainTexts) {
  auto resource = NewResource(Props{});
  ASSERT_EQ(Call(*resource, "GetObjectList"), S_OK);
  // The result is the number of objects the fixture offers, matching the five names in the list
  // output.
  EXPECT_EQ(out_.result, Variant::FromI4(5));
  EXPECT_EQ(Strings(out_.outputs.at(0)),
            (std::vector<std::string>{"Processor", "Memory", "System", "LogicalDisk",
                                      "Network Interface"}));

  ASSERT_EQ(Call(*resource, "GetObjectItemLists", {Text("Processor")}), S_OK);
  EXPECT_EQ(Strings(out_.outputs.at(0)),
            (std::vector<std::string>{"% Processor Time", "% User Time", "% Privileged Time",
                                      "% Idle Time"}));
  // Instances come from WriteCpu's lines: 4 counters and 3 instances; System has none and reports
  // a count of 0.
  EXPECT_EQ(Strings(out_.outputs.at(1)), (std::vector<std::string>{"0", "1", "_Total"}));
  EXPECT_EQ(out_.outputs.at(2), Variant::FromI4(4));
  EXPECT_EQ(out_.outputs.at(3), Variant::FromI4(3));
  ASSERT_EQ(Call(*resource, "GetObjectItemLists", {Text("System")}), S_OK);
  EXPECT_EQ(out_.outputs.at(3), Variant::FromI4(0));
  EXPECT_EQ(Strings(out_.outputs.at(1)), std::vector<std::string>{});
  EXPECT_EQ(Call(*resource, "GetObjectItemLists", {Text("Paging File")}), E_FAIL);
  EXPECT_EQ(ErrorText(), "OrvexSvc unable to enumerate Objects");

  const struct {
    const char* object;
    const char* counter;
    const char* instance;
    // An empty instance gives the NI text and a given one the WI text; a counter or instance the
    // object lacks fails as well.
    const char* failure;  // nullptr: explained
  } explains[] = {
      {"Processor", kTotalCpu, "_Total", nullptr},
      {"System", "Processes", "", nullptr},
      {"Processor", kTotalCpu, "", "Unable to add NI Counter to Query object."},
      {"Processor", "% Nap Time", "0", "Unable to add WI Counter to Query object."},
      {"System", "Processes", "1", "Unable to add WI Counter to Query object."},
      {"", "Processes", "", "Unable to add NI Counter to Query object."},
  };
  for (const auto& e : explains) {
    const HRESULT hr = Call(*resource, "GetObjectItemExplain",
                            {Text(e.object), Text(e.counter), Text(e.instance)});
    if (e.failure == nullptr) {
      ASSERT_EQ(hr, S_OK) << e.counter;
      EXPECT_EQ(out_.outputs.at(0),
                Text(std::string(FindPerfCounter(e.object, e.counter)->explain)));
    } else {
      EXPECT_EQ(hr, E_ABORT) << e.counter;
      EXPECT_EQ(ErrorText(), e.failure);
    }
  }
  // Browsing never touches the master query's counters.
  EXPECT_EQ(query_->counter_count(), 0u);

  // Without a master query the lists fail to enumerate, and the explain fails creating its
  // temporary query.
  runtime_.set_performance_query(nullptr);
  EXPECT_EQ(Call(*resource, "GetObjectList"), E_FAIL);
  EXPECT_EQ(ErrorText(), "OrvexSvc unable to enumerate Objects");
  EXPECT_EQ(Call(*resource, "GetObjectItemLists", {Text("System")}), E_FAIL);
  EXPECT_EQ(ErrorText(), "OrvexSvc unable to enumerate Objects");
  EXPECT_EQ(Call(*resource, "GetObjectItemExplain", {Text("System"), Text("Processes"), Text("")}),
            E_ABORT);
  EXPECT_EQ(ErrorText(), "Unable to create temp Query object.");
}

TEST_F(ResourceTest, BrowsingAndLogReplayNeedRead) {
  auto resource = NewResource(Props{});
  // Eve's access value 2 grants WRITE but not READ, so every member that reads is refused while
  // the put succeeds.
  resource->security().set_state(SecurityState{"TESTHOST\\alice", {{"TESTHOST\\eve", 2}}});
  CallContext eve;
  eve.account = "TESTHOST\\eve";
  eve.uid = 1234;
  ScopedCallContext as_eve(eve);
  EXPECT_EQ(Call(*resource, "GetObjectList"), E_ACCESSDENIED);
  EXPECT_EQ(Call(*resource, "GetObjectItemLists", {Text("System")}), E_ACCESSDENIED);
  EXPECT_EQ(Call(*resource, "GetObjectItemExplain", {Text("System"), Text("Processes"), Text("")}),
            E_ACCESSDENIED);
  EXPECT_EQ(Call(*resource, "ReplayLog",
                 {Variant::FromI4(10), Variant::FromDate(0), Variant::FromDate(0)}),
            E_ACCESSDENIED);
  EXPECT_EQ(Call(*resource, "GetGeneralProps"), E_ACCESSDENIED);
  EXPECT_EQ(Get(*resource, "CurrentQty"), E_ACCESSDENIED);
  // WRITE is what eve has.
  EXPECT_EQ(Put(*resource, "CurrentQty", Variant::FromI4(1)), S_OK);
}

}  // namespace
}  // namespace orvex
