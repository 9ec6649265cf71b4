// Jobs, resources and alerts as operators build them with orvexctl against the real daemon: a job
// refused at Publish for each missing field in turn, then published with its exit-code table; a
// pool and a system resource on a performance counter, and the counter browser; an alert
// watching two jobs; and an event that names the jobs and queues using it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/computer_name.h"
#include "scenario.h"

namespace orvex {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::ArrayPrinted;
using testing::CtlSession;
using testing::ScriptOutput;

class KindsScenarioTest : public testing::ScenarioTest {};

// Each step fills in what the previous Publish complained about; the job is published at last.
TEST_F(KindsScenarioTest, AJobIsRefusedForEachMissingFieldInOrderThenPublished) {
  StartDaemon();
  CtlSession session(dir_, Env(), "job");
  ScriptOutput out = session.Step(R"(
$m = new OrvexSvc.OrvexSvcMgrInternal
$j = $m.CreateJob 0
)");
  ASSERT_TRUE(out.err.empty()) << out.err;
  const struct {
    const char* change;   // the script line that mends the previous refusal
    const char* refusal;  // what Publish says before it
  } steps[] = {
      {"$j.Name = str:Backup", "The Job Name is invalid."},
      {"$j.ApplicationName = str:/usr/bin/tar", "The Application Name is invalid."},
      {"$j.WorkingDirectory = str:/var/backups", "The Working Directory must not be empty."},
      {"$j.Account = str:backup", "The Account Name is invalid."},
      {"$j.Password = str:s3cret", "The Password can not be empty."},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.refusal);
    out = session.Step("-$j.Publish");
    EXPECT_THAT(out.err, HasSubstr("IOrvexJob.Publish failed: E_INVALIDARG (0x80070057)"));
    EXPECT_THAT(out.err, HasSubstr(std::string("description: ") + step.refusal));
    out = session.Step(step.change);
    EXPECT_TRUE(out.err.empty()) << out.err;
  }
  out = session.Step(R"(
print $j.Publish
print $j.SetExitCodes [i4:0,i4:1,i4:-1] [i4:1,i4:2,i4:2] "[str: OK ,str:Warnings,str:Crashed]" "[str:,str:,str:signal]" bool:true
print $j.GetExitCodes
print $j.get_Password str:
)");
  EXPECT_TRUE(out.err.empty()) << out.err;
  EXPECT_THAT(out.out, HasSubstr("pJobID = 1 (VT_I4)"));
  EXPECT_THAT(ArrayPrinted(out.out, "saCodes"), ElementsAre("0", "1", "-1"));
  EXPECT_THAT(ArrayPrinted(out.out, "saTypes"), ElementsAre("1", "2", "2"));
  EXPECT_THAT(ArrayPrinted(out.out, "saNames"),
              ElementsAre("\"OK\"", "\"Warnings\"", "\"Crashed\""));
  EXPECT_THAT(out.out, HasSubstr("plNumCodes = 3 (VT_I4)"));
  // The password leaves the service scrambled only.
  EXPECT_THAT(out.out, Not(HasSubstr("s3cret")));
  EXPECT_EQ(session.Finish().first, std::optional<int>(0));
}

// A pool and a system resource on the total processor time are published; the counter browser
// lists the objects, the counters and instances of one object, and a counter's explanation.
TEST_F(KindsScenarioTest, APoolAndASystemResourceArePublishedAndTheCountersBrowsed) {
  StartDaemon();
  auto [status, out] = Script("resources", R"(
$m = new OrvexSvc.OrvexSvcMgrInternal
$pool = $m.CreateResource 0
$pool.SetGeneralProps str:Tape str: i2:1 4 4 str: str: str: 0 0 1
print $pool.Publish
$cpu = $m.CreateResource 0
$cpu.SetGeneralProps str:IdleCpu "str:below 80 percent" i2:2 0 0 str:Processor str:_Total "str:% Processor Time" 0 80 1
print $cpu.Publish
print $cpu.GetGeneralProps
print $cpu.GetObjectList
print $cpu.GetObjectItemLists str:Processor
print $cpu.GetObjectItemExplain str:Processor "str:% Processor Time" str:_Total
$e = $m.GetEnumerator 4
print $e.Next2 10
)");
  ASSERT_EQ(status, std::optional<int>(0)) << out.err;
  EXPECT_THAT(out.out, HasSubstr("pResourceID = 1 (VT_I4)"));
  EXPECT_THAT(out.out, HasSubstr("pResourceID = 2 (VT_I4)"));
  EXPECT_THAT(out.out, HasSubstr("bszCounterName = \"% Processor Time\""));
  const std::vector<std::string> objects = ArrayPrinted(out.out, "saObjectList");
  EXPECT_THAT(objects, ::testing::Contains("\"Processor\""));
  EXPECT_THAT(objects, ::testing::Contains("\"Memory\""));
  EXPECT_THAT(ArrayPrinted(out.out, "saCounterList"), ::testing::Contains("\"% Processor Time\""));
  EXPECT_THAT(ArrayPrinted(out.out, "saInstanceList"), ::testing::Contains("\"_Total\""));
  EXPECT_THAT(out.out, HasSubstr("bszExplainText = \""));
  EXPECT_THAT(ArrayPrinted(out.out, "saNames"), ElementsAre("\"Tape\"", "\"IdleCpu\""));
  EXPECT_THAT(ArrayPrinted(out.out, "saTypes"), ElementsAre("1", "2"));
}

// An alert watching two jobs keeps each predecessor's flags and exit-code list; the event used by
// both jobs and by a queue names all three.
TEST_F(KindsScenarioTest, AnAlertWatchesTwoJobsAndAnEventNamesItsUsers) {
  StartDaemon();
  auto [status, out] = Script("alert", R"script(
$m = new OrvexSvc.OrvexSvcMgrInternal
$ev = $m.CreateEvent 0
$ev.Name = str:AtStart
$ev.Type = i2:6
$ev.Publish
$a = $m.CreateJob 0
$a.SetGeneralProps str:Extract str: str:/bin/true str: str:root str:pw str: i2:1 32 0 str:/ 0x22
$a.Publish
$a.AttachEvent $ev
$b = $m.CreateJob 0
$b.SetGeneralProps str:Load str: str:/bin/true str: str:root str:pw str: i2:1 32 0 str:/ 0x22
$b.Publish
$b.AttachEvent $ev
$q = $m.CreateJobQueue 0
$q.SetGeneralProps str:Nightly str: 1
$q.Publish
$q.AttachEvent $ev
$alert = $m.CreateAlert 0
$alert.SetGeneralProps str:OnFailure str: i2:2 1 0 str: str: str: str:
print $alert.Publish
$alert.AttachPredecessorJob $a 4 str:
$alert.AttachPredecessorJob $b 0 "str:(3)(17)"
print $alert.GetPredecessorJobs
print $ev.GetUsageNames
)script");
  ASSERT_EQ(status, std::optional<int>(0)) << out.err;
  EXPECT_THAT(out.out, HasSubstr("pAlertID = 1 (VT_I4)"));
  EXPECT_THAT(ArrayPrinted(out.out, "saPredJobNames"), ElementsAre("\"Extract\"", "\"Load\""));
  EXPECT_THAT(ArrayPrinted(out.out, "saInterfaceFlags"), ElementsAre("4", "0"));
  EXPECT_THAT(ArrayPrinted(out.out, "saPredJobExitCodes"), ElementsAre("\"\"", "\"(3)(17)\""));
  EXPECT_THAT(ArrayPrinted(out.out, "saNames"),
              ElementsAre("\"Extract\"", "\"Load\"", "\"Nightly\""));
  EXPECT_THAT(ArrayPrinted(out.out, "saObjectTypes"), ElementsAre("8", "8", "16"));
  EXPECT_THAT(out.out, HasSubstr("lNumUsers = 3 (VT_I4)"));
}

}  // namespace
}  // namespace orvex
