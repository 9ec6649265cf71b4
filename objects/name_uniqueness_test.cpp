// Names stay unique within a kind while many clients change them at once: a rename through the
// Name property, a rename through the kind's general setter and a Publish all check the name
// and store it as one step with respect to each other.
#include <gtest/gtest.h>

#include <functional>
#include <latch>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "objects/alert.h"
#include "objects/event.h"
#include "objects/job.h"
#include "objects/job_queue.h"
#include "objects/object_call_testing.h"
#include "objects/resource.h"
#include "platform/text.h"

namespace orvex {
namespace {

constexpr int kThreads = 16;
constexpr int kRounds = 20;

Variant Text(const std::string& text) { return Variant::FromBstr(Bstr(text)); }

// A kind, and the arguments of its general setter for a valid object called `name`.
struct KindCase {
  const char* kind;
  std::function<std::shared_ptr<ScheduledObject>(ObjectRuntime&)> make;
  const char* general_setter;
  std::function<std::vector<Variant>(const std::string& name)> general;
};

template <typename T>
std::shared_ptr<ScheduledObject> Make(ObjectRuntime& runtime) {
  return std::make_shared<T>(runtime);
}

const KindCase kKinds[] = {
    {"job", Make<Job>, "SetGeneralProps",
     [](const std::string& name) {
       return std::vector<Variant>{Text(name),         Text(""),           Text("/bin/true"),
                                   Text(""),           Text("alice"),      Text("pw"),
                                   Text(""),           Variant::FromI2(1), Variant::FromI4(32),
                                   Variant::FromI4(0), Text("/"),          Variant::FromI4(0x22)};
     }},
    {"event", Make<Event>, "SetProps",
     [](const std::string& name) {
       return std::vector<Variant>{Variant::FromI2(kEventDaily),
                                   Text(name),
                                   Text(""),
                                   Variant::FromI4(60),
                                   Variant::FromI4(3),
                                   Variant::FromDate(2.0 / 24),
                                   Variant::FromDate(46357),
                                   Variant::FromDate(46387),
                                   Variant::FromI4(kEventEnabled),
                                   Text(""),
                                   Variant::FromI4(0),
                                   Variant::FromI2(1),
                                   Variant::FromI2(1),
                                   Variant::FromI2(0),
                                   Variant::FromI4(0),
                                   Variant::FromI2(0)};
     }},
    {"resource", Make<Resource>, "SetGeneralProps",
     [](const std::string& name) {
       return std::vector<Variant>{Text(name),
                                   Text(""),
                                   Variant::FromI2(kResourceUserDefined),
                                   Variant::FromI4(2),
                                   Variant::FromI4(2),
                                   Text(""),
                                   Text(""),
                                   Text(""),
                                   Variant::FromI4(0),
                                   Variant::FromI4(0),
                                   Variant::FromI4(kResourceEnabled)};
     }},
    {"alert", Make<Alert>, "SetGeneralProps",
     [](const std::string& name) {
       return std::vector<Variant>{Text(name),
                                   Text(""),
                                   Variant::FromI2(kAlertTypeMail),
                                   Variant::FromI4(0),
                                   Variant::FromI4(0),
                                   Text("Subject"),
                                   Text(""),
                                   Text("ops@example.org"),
                                   Text("")};
     }},
    {"job queue", Make<JobQueue>, "SetGeneralProps",
     [](const std::string& name) {
       return std::vector<Variant>{Text(name), Text(""), Variant::FromI4(0)};
     }},
};

// What one thread's call came to.
struct Outcome {
  HRESULT hr = E_UNEXPECTED;
  std::string error;
};

class NameUniquenessTest : public ObjectCallTest {
 protected:
  // A valid object of the kind called `name`, published unless asked otherwise.
  std::shared_ptr<ScheduledObject> New(const KindCase& k, const std::string& name,
                                       bool publish = true) {
    auto object = k.make(runtime_);
    EXPECT_EQ(Call(*object, k.general_setter, k.general(name)), S_OK) << ErrorText();
    if (publish) {
      EXPECT_EQ(Call(*object, "Publish"), S_OK) << ErrorText();
    }
    return object;
  }

  // Runs every call on a thread of its own, all released at once; their outcomes in order.
  static std::vector<Outcome> AllAtOnce(const std::vector<std::function<Outcome()>>& calls) {
    std::vector<Outcome> outcomes(calls.size());
    std::latch start(static_cast<std::ptrdiff_t>(calls.size()));
    std::vector<std::thread> threads;
    for (size_t i = 0; i < calls.size(); ++i) {
      threads.emplace_back([&, i] {
        start.arrive_and_wait();
        outcomes[i] = calls[i]();
      });
    }
    for (std::thread& thread : threads) thread.join();
    return outcomes;
  }

  static std::function<Outcome()> Calling(ScheduledObject& object, std::string_view member,
                                          std::vector<Variant> inputs, MemberKind kind) {
    return [&object, member, inputs = std::move(inputs), kind] {
      DispatchResult out;
      Outcome outcome;
      outcome.hr = CallInto(out, object, member, inputs, kind);
      if (out.error) outcome.error = out.error->description;
      return outcome;
    };
  }

  // Exactly one call succeeded, every other was refused as a name the kind already has, and the
  // kind's table holds exactly one object called `name`.
  void ExpectOneWinner(const std::vector<Outcome>& outcomes, ObjectKind kind,
                       std::string_view not_unique, const std::string& name) {
    int winners = 0;
    for (const Outcome& outcome : outcomes) {
      if (outcome.hr == S_OK) {
        ++winners;
        continue;
      }
      EXPECT_EQ(outcome.hr, E_INVALIDARG);
      EXPECT_EQ(outcome.error, not_unique);
    }
    EXPECT_EQ(winners, 1);
    int named = 0;
    for (const auto& object : runtime_.catalogue().Objects(kind)) {
      if (EqualsIgnoreCase(object->name(), name)) ++named;
    }
    EXPECT_EQ(named, 1) << name;
  }

  void SetUp() override {
    ObjectCallTest::SetUp();
    runtime_.Serve<Job>();
    runtime_.Serve<Event>();
    runtime_.Serve<Resource>();
    runtime_.Serve<Alert>();
    runtime_.Serve<JobQueue>();
  }
};

TEST_F(NameUniquenessTest, RenamesOfManyObjectsToOneNameAtOnceLeaveOneWinner) {
  for (const KindCase& k : kKinds) {
    SCOPED_TRACE(k.kind);
    std::vector<std::shared_ptr<ScheduledObject>> objects;
    for (int i = 0; i < kThreads; ++i) objects.push_back(New(k, "Object " + std::to_string(i)));
    for (int round = 0; round < kRounds; ++round) {
      // Half rename through the Name property, half through the general setter; the case of the
      // name differs between threads, as names compare ignoring case.
      const std::string target = "Target " + std::to_string(round);
      std::vector<std::function<Outcome()>> calls;
      for (int i = 0; i < kThreads; ++i) {
        const std::string name = i % 3 == 0 ? AsciiUpper(target) : target;
        calls.push_back(
            i % 2 == 0
                ? Calling(*objects[i], "Name", {Text(name)}, MemberKind::kPropertyPut)
                : Calling(*objects[i], k.general_setter, k.general(name), MemberKind::kMethod));
      }
      ExpectOneWinner(AllAtOnce(calls), objects[0]->kind(), objects[0]->traits().not_unique_text,
                      target);
    }
  }
}

TEST_F(NameUniquenessTest, PublishingRacesRenamesToTheSameName) {
  for (const KindCase& k : kKinds) {
    SCOPED_TRACE(k.kind);
    for (int round = 0; round < kRounds; ++round) {
      // Half the threads publish a new object that already carries the name, half rename a
      // published one to it.
      const std::string target = "Contested " + std::to_string(round);
      std::vector<std::shared_ptr<ScheduledObject>> objects;
      std::vector<std::function<Outcome()>> calls;
      for (int i = 0; i < kThreads; ++i) {
        if (i % 2 == 0) {
          objects.push_back(New(k, target, /*publish=*/false));
          calls.push_back(Calling(*objects.back(), "Publish", {}, MemberKind::kMethod));
        } else {
          objects.push_back(New(k, "Round " + std::to_string(round) + " " + std::to_string(i)));
          calls.push_back(
              Calling(*objects.back(), "Name", {Text(target)}, MemberKind::kPropertyPut));
        }
      }
      ExpectOneWinner(AllAtOnce(calls), objects[0]->kind(), objects[0]->traits().not_unique_text,
                      target);
    }
  }
}

}  // namespace
}  // namespace orvex
