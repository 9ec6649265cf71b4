// What the object store keeps, seen from outside: objects built with orvexctl come back field for
// field after the daemon is stopped and started again, and a daemon killed in the middle of a
// burst of changes leaves a store that holds one complete save, which the next start serves.
// orvex-store-dump reads the file in between, as an operator would.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/computer_name.h"
#include "platform/utf.h"
#include "scenario.h"
#include "store/store_file.h"
#include "store/store_format.h"
#include "store/store_testing.h"
#include "test_support.h"

namespace orvex {
namespace {

using namespace std::chrono_literals;
using testing::ArrayPrinted;
using testing::BuildDir;
using testing::ChildOptions;
using testing::ChildProcess;
using testing::CtlSession;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::ReadFile;
using testing::ScriptOutput;
using testing::WaitFor;

// One object as orvex-store-dump lists it: its ID, its name as printed (quoted) and each field of
// its record by name, with the value as printed.
struct DumpedObject {
  int id = 0;
  std::string name;
  std::map<std::string, std::string> fields;
};

// The objects of a dump by kind ("resource", "event", "job", "alert", "job queue"), in file order.
// An object's heading is `  KIND ID "NAME", record version V`; its fields follow as
// `    FIELD: VALUE`.
std::map<std::string, std::vector<DumpedObject>> ParseDump(const std::string& text) {
  std::map<std::string, std::vector<DumpedObject>> kinds;
  DumpedObject* current = nullptr;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    if (line.starts_with("    ") && current != nullptr) {
      const size_t colon = line.find(": ");
      if (colon != std::string::npos) {
        current->fields[line.substr(4, colon - 4)] = line.substr(colon + 2);
      }
    } else if (line.starts_with("  ")) {
      // The kind is every word before the first one that starts with a digit.
      size_t id_at = 2;
      while (id_at < line.size() &&
             !(line[id_at - 1] == ' ' && std::isdigit(static_cast<unsigned char>(line[id_at])))) {
        ++id_at;
      }
      const size_t name_at = line.find(" \"", id_at);
      const size_t name_end = line.rfind("\", record version");
      if (id_at >= line.size() || name_at == std::string::npos || name_end == std::string::npos) {
        current = nullptr;
        continue;
      }
      std::vector<DumpedObject>& objects = kinds[line.substr(2, id_at - 3)];
      objects.push_back(
          {std::atoi(line.c_str() + id_at), line.substr(name_at + 1, name_end - name_at), {}});
      current = &objects.back();
    } else {
      current = nullptr;
    }
  }
  return kinds;
}

// A field of a dumped object as printed; "(missing)" when the record has no such field.
std::string FieldOf(const DumpedObject& object, const std::string& field) {
  const auto it = object.fields.find(field);
  return it == object.fields.end() ? "(missing)" : it->second;
}

std::vector<std::string> NamesOf(const std::vector<DumpedObject>& objects) {
  std::vector<std::string> names;
  for (const DumpedObject& object : objects) names.push_back(object.name);
  return names;
}

// The bytes of a text as the store holds it: UTF-16LE.
std::string Utf16LeBytes(const std::string& text) {
  std::string bytes;
  for (const char16_t unit : Utf8ToUtf16(text)) {
    bytes += static_cast<char>(unit & 0xFF);
    bytes += static_cast<char>(unit >> 8);
  }
  return bytes;
}

class PersistenceScenarioTest : public testing::ScenarioTest {
 protected:
  std::string StoreFile() const { return dir_.File("data/OrvexSvc.Dat"); }

  // What orvex-store-dump prints for `file`, and its exit status.
  std::pair<std::optional<int>, std::string> Dump(const std::string& file) {
    const std::string out = dir_.File("dump.out");
    ChildOptions options;
    options.stdout_file = out;
    ChildProcess dump(BuildDir() + "/orvex-store-dump", {file}, {}, options);
    const std::optional<int> status = dump.WaitExit(10s);
    return {status, ReadFile(out)};
  }

  // Starts the daemon again on the same folders. The previous run's event log is moved aside
  // first, so that the wait for the engine and the checks of the new start see only its reports.
  void StartAgain() {
    std::error_code ec;
    std::filesystem::rename(dir_.File("events.log"), dir_.File("events.previous.log"), ec);
    ASSERT_FALSE(ec) << ec.message();
    StartDaemon();
  }

  // The files of the data folder whose names start with `prefix`.
  std::vector<std::string> DataFilesStartingWith(const std::string& prefix) const {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.File("data"))) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with(prefix)) found.push_back(name);
    }
    return found;
  }
};

// Builds every kind with its links, then deletes a job and an event so that the highest stored
// IDs differ from the counts and from the counters of the running daemon.
constexpr const char* kCreateScript = R"script(
$m = new OrvexSvc.OrvexSvcMgrInternal
$tape = $m.CreateResource 0
$tape.SetGeneralProps str:Tape "str:LTO drives" i2:1 3 5 str: str: str: 0 0 2
$tape.ScreenPosX = 11
$tape.ScreenPosY = 12
$tape.Publish
$tape.SetTrusteeAccess str:Everyone 1
$tape.SetTrusteeAccess "str:ops\Operators" 3
$tape.SetOwner "str:ops\Admin"
$month = $m.CreateEvent 0
$month.SetProps i2:4 "str:Month end" "str:last days of the quarter" 90 15 date:10:30 date:2026-01-05 date:2027-06-30 0xE str:/var/spool/in/*.ready 7 i2:2 i2:3 i2:0x2A 0x40004001 i2:0x801
$month.Publish
$month.SetTrusteeAccess str:Everyone 1
$month.SetOwner "str:ops\Scheduler"
$gone = $m.CreateEvent 0
$gone.Name = str:Gone
$gone.Type = i2:6
$gone.Publish
$scratch = $m.CreateJob 0
$scratch.SetGeneralProps str:Scratch str: str:/bin/true str: str:root str:x str: i2:1 32 0 str:/ 0x20
$scratch.Publish
$extract = $m.CreateJob 0
$extract.SetGeneralProps str:Extract "str:pull the day's rows" str:/usr/bin/env "str:-i STAGE=extract" str:root str:Tr0ub4dor&3 "str:{ENTER}Y" i2:1 32 90 str:/var/tmp 0x1A0
$extract.RetryCount = i2:2
$extract.RetryInterval = 5
$extract.EnvironmentBlock = str:STAGE=extract
$extract.SetActiveScriptValues i2:2 i2:1 "str:var rows = 1;"
$extract.ScreenPosX = 21
$extract.ScreenPosY = 22
$extract.Publish
$extract.SetExitCodes [i4:0,i4:3] [i4:1,i4:2] "[str:OK,str:Partial]" "[str:all rows,str:some rows]" bool:true
$extract.AttachEvent $month
$extract.AttachResource $tape 2
$extract.SetTrusteeAccess str:Everyone 1
$extract.SetTrusteeAccess "str:ops\Operators" 7
$extract.SetOwner "str:ops\Admin"
$load = $m.CreateJob 0
$load.SetGeneralProps str:Load "str:load into the warehouse" str:/bin/sh "str:-c 'exit 3'" str:root "str:correct horse battery" str: i2:3 128 0 str:/ 0x20
$load.Publish
$load.SetExitCodes [i4:0,i4:-1] [i4:1,i4:2] "[str:Loaded,str:Crashed]" "[str:,str: signal]" bool:true
$load.AttachEvent $month
$load.AttachResource $tape 3
$load.AttachPredecessorJob $extract 6 "str:(3)(17)"
$load.SetTrusteeAccess "str:ops\Operators" 5
$load.SetOwner "str:ops\Loader"
$alert = $m.CreateAlert 0
$alert.SetGeneralProps str:OnFailure "str:page the operator" i2:1 2 0x2090 "str:Job failed" "str:See the details below." str:ops@example.com,dba@example.com str:orvex@example.com
$alert.ScreenPosX = 31
$alert.ScreenPosY = 32
$alert.Publish
$alert.AttachPredecessorJob $extract 4 str:(3)
$alert.AttachPredecessorJob $load 0xC "str:(1)(2)"
$alert.SetTrusteeAccess str:Everyone 1
$alert.SetOwner "str:ops\Admin"
$prep = $m.CreateJobQueue 0
$prep.SetGeneralProps str:Prep "str:fetches the files" 2
$prep.Publish
$nightly = $m.CreateJobQueue 0
$nightly.SetGeneralProps str:Nightly "str:the nightly run" 2
$nightly.ScreenPosX = 41
$nightly.ScreenPosY = 42
$nightly.Publish
$nightly.AttachJob $extract
$nightly.AttachJob $load
$nightly.AttachAlert $alert
$nightly.AttachEvent $month
$nightly.AttachPredecessorJobQueue $prep 2
$nightly.SetTrusteeAccess "str:ops\Operators" 3
$nightly.SetOwner "str:ops\Admin"
$m.DeleteJob str:Scratch
$m.DeleteEvent str:Gone
)script";

// Prints every property the objects of kCreateScript keep, through the getters, and what the
// enumerators list.
constexpr const char* kDescribeScript = R"script(
$m = new OrvexSvc.OrvexSvcMgrInternal
$tape = $m.GetResourceFromName str:Tape
print $tape.ID
print $tape.GetGeneralProps
print $tape.ScreenPosX
print $tape.ScreenPosY
print $tape.GetOwner
print $tape.GetTrustees
$month = $m.GetEventFromName "str:Month end"
print $month.ID
print $month.GetProps
print $month.GetOwner
print $month.GetTrustees
print $month.GetUsageNames
$extract = $m.GetJobFromName str:Extract
$load = $m.GetJobFromName str:Load
print $extract.ID
print $extract.GetGeneralProps
print $extract.get_Password str:
print $extract.RetryCount
print $extract.RetryInterval
print $extract.EnvironmentBlock
print $extract.GetActiveScriptValues
print $extract.ScreenPosX
print $extract.ScreenPosY
print $extract.GetExitCodes
print $extract.GetEventNames
print $extract.GetResourceNames
print $extract.GetPredecessorJobs
print $extract.GetOwner
print $extract.GetTrustees
print $load.ID
print $load.GetGeneralProps
print $load.RetryCount
print $load.RetryInterval
print $load.GetActiveScriptValues
print $load.GetExitCodes
print $load.GetEventNames
print $load.GetResourceNames
print $load.GetPredecessorJobs
print $load.GetOwner
print $load.GetTrustees
$alert = $m.GetAlertFromName str:OnFailure
print $alert.ID
print $alert.GetGeneralProps
print $alert.ScreenPosX
print $alert.ScreenPosY
print $alert.GetPredecessorJobs
print $alert.GetOwner
print $alert.GetTrustees
$prep = $m.GetJobQueueFromName str:Prep
print $prep.ID
print $prep.GetGeneralProps
$nightly = $m.GetJobQueueFromName str:Nightly
print $nightly.ID
print $nightly.GetGeneralProps
print $nightly.ScreenPosX
print $nightly.ScreenPosY
print $nightly.GetAttachedJobNames
print $nightly.GetAttachedAlertNames
print $nightly.GetEventNames
print $nightly.GetPredecessorJobQueues
print $nightly.IsJobInAnyQueue str:Load
print $nightly.GetOwner
print $nightly.GetTrustees
$en = $m.GetEnumerator 4
print $en.Next2 10
$en = $m.GetEnumerator 1
print $en.Next 10
$en = $m.GetEnumerator 8
print $en.Next 10
$en = $m.GetEnumerator 2
print $en.Next 10
$en = $m.GetEnumerator 16
print $en.Next 10
)script";

// Everything published with orvexctl is back after a stop and a start, as every getter shows
// it; orvex-store-dump lists it, without the passwords in clear; and the next object of each kind
// gets the ID one above the highest stored one.
TEST_F(PersistenceScenarioTest, EveryObjectAndFieldSurvivesARestart) {
  StartDaemon();
  auto [created_status, created] = Script("create", kCreateScript);
  ASSERT_EQ(created_status, std::optional<int>(0)) << created.err;
  auto [before_status, before] = Script("before", kDescribeScript);
  ASSERT_EQ(before_status, std::optional<int>(0)) << before.err;
  // The getters show what the script set, so that the comparison below compares something.
  EXPECT_THAT(before.out, HasSubstr("saPredJobExitCodes = [\"(3)(17)\"]"));
  EXPECT_THAT(before.out, HasSubstr("saPredJobExitCodes = [\"(3)\", \"(1)(2)\"]"));
  EXPECT_THAT(before.out, HasSubstr("saResourceQty = [3]"));
  EXPECT_THAT(before.out, HasSubstr("saAttachedJobNames = [\"Extract\", \"Load\"]"));
  EXPECT_THAT(before.out, HasSubstr("saPredJobQueueNames = [\"Prep\"]"));
  EXPECT_THAT(before.out, HasSubstr("bszOwner = \"OPS\\\\loader\""));
  EXPECT_THAT(before.out, HasSubstr("bszKeystrokes = \"{enter}y\""));
  EXPECT_THAT(before.out, HasSubstr("saNames = [\"Extract\", \"Load\", \"Nightly\"]"));

  const auto [live_status, live_dump] = Dump(StoreFile());
  ASSERT_EQ(live_status, std::optional<int>(0)) << live_dump;
  EXPECT_TRUE(daemon_->Signal(SIGTERM).ok());
  ASSERT_EQ(daemon_->WaitExit(15s), std::optional<int>(0)) << Events();

  // The forced save at shut-down writes what the last change had written.
  const auto [stored_status, stored_dump] = Dump(StoreFile());
  ASSERT_EQ(stored_status, std::optional<int>(0)) << stored_dump;
  EXPECT_EQ(stored_dump, live_dump);

  // The passwords are in neither the listing nor the file, in any encoding.
  const std::string file = ReadFile(StoreFile());
  for (const char* password : {"Tr0ub4dor&3", "correct horse battery"}) {
    SCOPED_TRACE(password);
    EXPECT_THAT(stored_dump, Not(HasSubstr(password)));
    EXPECT_THAT(file, Not(HasSubstr(password)));
    EXPECT_THAT(file, Not(HasSubstr(Utf16LeBytes(password))));
  }

  auto kinds = ParseDump(stored_dump);
  EXPECT_THAT(NamesOf(kinds["resource"]), ElementsAre("\"Tape\""));
  EXPECT_THAT(NamesOf(kinds["event"]), ElementsAre("\"Month end\""));
  ASSERT_THAT(NamesOf(kinds["job"]), ElementsAre("\"Extract\"", "\"Load\""));
  ASSERT_THAT(NamesOf(kinds["alert"]), ElementsAre("\"OnFailure\""));
  ASSERT_THAT(NamesOf(kinds["job queue"]), ElementsAre("\"Prep\"", "\"Nightly\""));
  const DumpedObject& extract = kinds["job"][0];
  const DumpedObject& load = kinds["job"][1];
  EXPECT_EQ(extract.id, 2);
  EXPECT_EQ(load.id, 3);
  EXPECT_EQ(FieldOf(extract, "Password"), "set, not shown");
  EXPECT_EQ(FieldOf(extract, "creator"), "\"" + LocalComputerName() + "\\\\root\"");
  EXPECT_EQ(FieldOf(extract, "attached resources"), "1: 2");
  EXPECT_EQ(FieldOf(load, "attached events"), "1: 0");
  EXPECT_EQ(FieldOf(load, "predecessor jobs"), "2: 6");
  EXPECT_EQ(FieldOf(load, "predecessor job exit-code lists"), "2: \"(3)(17)\"");
  EXPECT_EQ(FieldOf(kinds["alert"][0], "predecessor jobs"), "2: 4, 3: 12");
  EXPECT_EQ(FieldOf(kinds["job queue"][1], "attached jobs"), "2: 0, 3: 0");
  EXPECT_EQ(FieldOf(kinds["job queue"][1], "predecessor job queues"), "1: 2");

  StartAgain();
  EXPECT_THAT(Events(), Not(HasSubstr("Object Store")));
  auto [after_status, after] = Script("after", kDescribeScript);
  ASSERT_EQ(after_status, std::optional<int>(0)) << after.err;
  // Two values change by the rules of the store: all of a resource's quantity is free after a
  // start, and exit-code names and comments are stored trimmed.
  std::string expected = before.out;
  for (const auto& [was, is] : std::map<std::string, std::string>{
           {"lCurrentQty = 3 ", "lCurrentQty = 5 "}, {"\" signal\"", "\"signal\""}}) {
    const size_t at = expected.find(was);
    ASSERT_NE(at, std::string::npos) << was;
    expected.replace(at, was.size(), is);
  }
  EXPECT_EQ(after.out, expected);

  auto [next_status, next] = Script("next", R"(
$m = new OrvexSvc.OrvexSvcMgrInternal
$r = $m.CreateResource 0
$r.SetGeneralProps str:Disk str: i2:1 1 1 str: str: str: 0 0 0
print $r.Publish
$e = $m.CreateEvent 0
$e.Name = str:Again
$e.Type = i2:6
print $e.Publish
$j = $m.CreateJob 0
$j.SetGeneralProps str:Verify str: str:/bin/true str: str:root str:x str: i2:1 32 0 str:/ 0x20
print $j.Publish
$a = $m.CreateAlert 0
$a.SetGeneralProps str:Quiet str: i2:2 0 0 str: str: str: str:
print $a.Publish
$q = $m.CreateJobQueue 0
$q.SetGeneralProps str:Weekly str: 0
print $q.Publish
)");
  ASSERT_EQ(next_status, std::optional<int>(0)) << next.err;
  EXPECT_THAT(next.out, HasSubstr("pResourceID = 2 (VT_I4)"));
  // Event 2 was deleted before the stop; the highest stored event is 1.
  EXPECT_THAT(next.out, HasSubstr("pEventID = 2 (VT_I4)"));
  // Job 1 was deleted; the highest stored job is 3, though only two are stored.
  EXPECT_THAT(next.out, HasSubstr("pJobID = 4 (VT_I4)"));
  EXPECT_THAT(next.out, HasSubstr("pAlertID = 2 (VT_I4)"));
  EXPECT_THAT(next.out, HasSubstr("pJobQueueID = 3 (VT_I4)"));
}

// What one line of the burst script does.
struct BurstLine {
  int comment = -1;       // the number of the comment it sets, or -1
  std::string published;  // the name of the event it publishes, or empty
};

// A client changes a job's comment again and again and publishes an event now and then; the
// daemon is killed while it does so. The store then holds one complete save: the comment is the
// one of the last change the client saw succeed or of the change it was waiting for, every
// event the client saw published is there, and the next start loads it all without complaint.
TEST_F(PersistenceScenarioTest, AKillInTheMiddleOfABurstLeavesACompleteStore) {
  StartDaemon();
  auto [setup_status, setup] = Script("setup", R"(
$m = new OrvexSvc.OrvexSvcMgrInternal
$base = $m.CreateEvent 0
$base.Name = str:Base
$base.Type = i2:6
$base.Publish
$slots = $m.CreateResource 0
$slots.SetGeneralProps str:Slots str: i2:1 2 2 str: str: str: 0 0 0
$slots.Publish
$worker = $m.CreateJob 0
$worker.SetGeneralProps str:Worker "str:comment 0" str:/bin/true str: str:root str:pw str: i2:1 32 0 str:/ 0x20
$worker.Publish
$worker.AttachEvent $base
$worker.AttachResource $slots 1
$watch = $m.CreateAlert 0
$watch.SetGeneralProps str:Watch str: i2:2 0 0 str: str: str: str:
$watch.Publish
$watch.AttachPredecessorJob $worker 4 str:(1)
$queue = $m.CreateJobQueue 0
$queue.SetGeneralProps "str:Burst queue" str: 0
$queue.Publish
$queue.AttachJob $worker
$queue.AttachAlert $watch
$queue.AttachEvent $base
)");
  ASSERT_EQ(setup_status, std::optional<int>(0)) << setup.err;

  // The burst: far more changes than are made before the kill, so that the kill lands inside it.
  constexpr int kChanges = 1000;
  std::vector<BurstLine> lines(1);  // line numbers start at 1
  std::string script;
  const auto add = [&](const std::string& text, BurstLine line = {}) {
    script += text + "\n";
    lines.push_back(line);
  };
  add("$m = new OrvexSvc.OrvexSvcMgrInternal");
  add("$worker = $m.GetJobFromName str:Worker");
  for (int i = 1; i <= kChanges; ++i) {
    add("$worker.Comment = \"str:comment " + std::to_string(i) + "\"", {i, ""});
    if (i % 10 == 0) {
      const std::string name = "Burst " + std::to_string(i / 10);
      add("$e = $m.CreateEvent 0");
      add("$e.Name = \"str:" + name + "\"");
      add("$e.Type = i2:6");
      add("print $e.Publish", {-1, name});
    }
  }
  ASSERT_TRUE(testing::WriteFile(dir_.File("burst.orvex"), script));
  ChildOptions options;
  options.stdout_file = dir_.File("burst.out");
  options.stderr_file = dir_.File("burst.err");
  ChildProcess burst(BuildDir() + "/orvexctl", {"script", dir_.File("burst.orvex")}, Env(),
                     options);
  // Base is event 1, so "Burst 5" is event 6: fifty comments have been saved by then.
  ASSERT_TRUE(WaitFor(
      [&] { return ReadFile(dir_.File("burst.out")).find("pEventID = 6 ") != std::string::npos; },
      20s))
      << ReadFile(dir_.File("burst.err"));
  ASSERT_TRUE(daemon_->Signal(SIGKILL).ok());
  ASSERT_TRUE(WaitFor([&] { return daemon_->Ended(); }, 10s));

  // The client's last line is the one whose call the kill cut off; all before it succeeded.
  ASSERT_EQ(burst.WaitExit(20s), std::optional<int>(1)) << "the burst ended before the kill";
  const std::string errors = ReadFile(dir_.File("burst.err"));
  const size_t at = errors.find("orvexctl: line ");
  ASSERT_NE(at, std::string::npos) << errors;
  const size_t failed = static_cast<size_t>(std::atoi(errors.c_str() + at + 15));
  ASSERT_TRUE(failed > 2 && failed < lines.size()) << errors;
  int last_comment = 0;
  std::vector<std::string> events = {"\"Base\""};
  for (size_t line = 1; line < failed; ++line) {
    if (lines[line].comment >= 0) last_comment = lines[line].comment;
    if (!lines[line].published.empty()) events.push_back("\"" + lines[line].published + "\"");
  }
  ASSERT_GE(last_comment, 50);

  // The file reads as a whole, was never set aside as damaged, and only its owner may read it.
  const auto [dump_status, dump] = Dump(StoreFile());
  ASSERT_EQ(dump_status, std::optional<int>(0)) << dump;
  EXPECT_THAT(DataFilesStartingWith("OrvexSvc.Dat.damaged-"), ::testing::IsEmpty());
  struct stat st {};
  ASSERT_EQ(stat(StoreFile().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);

  auto kinds = ParseDump(dump);
  ASSERT_THAT(NamesOf(kinds["job"]), ElementsAre("\"Worker\"")) << dump;
  const std::string stored_comment = FieldOf(kinds["job"][0], "Comment");
  std::set<std::string> acceptable = {"\"comment " + std::to_string(last_comment) + "\""};
  if (lines[failed].comment >= 0) {
    acceptable.insert("\"comment " + std::to_string(lines[failed].comment) + "\"");
  }
  EXPECT_THAT(acceptable, ::testing::Contains(stored_comment));
  // Every event the client saw published, and at most the one whose Publish was cut off.
  std::vector<std::string> stored_events = NamesOf(kinds["event"]);
  if (!lines[failed].published.empty() && stored_events.size() == events.size() + 1) {
    events.push_back("\"" + lines[failed].published + "\"");
  }
  ASSERT_EQ(stored_events, events);
  EXPECT_THAT(NamesOf(kinds["resource"]), ElementsAre("\"Slots\""));
  EXPECT_THAT(NamesOf(kinds["alert"]), ElementsAre("\"Watch\""));
  EXPECT_THAT(NamesOf(kinds["job queue"]), ElementsAre("\"Burst queue\""));

  StartAgain();
  EXPECT_THAT(Events(), Not(HasSubstr("Object Store")));
  EXPECT_THAT(DataFilesStartingWith("OrvexSvc.Dat."), ::testing::IsEmpty());
  CtlSession session(dir_, Env(), "after");
  ScriptOutput out = session.Step(R"(
$m = new OrvexSvc.OrvexSvcMgrInternal
$worker = $m.GetJobFromName str:Worker
print $worker.Comment
print $worker.GetEventNames
print $worker.GetResourceNames
$watch = $m.GetAlertFromName str:Watch
print $watch.GetPredecessorJobs
$queue = $m.GetJobQueueFromName "str:Burst queue"
print $queue.GetAttachedJobNames
print $queue.GetAttachedAlertNames
print $queue.GetEventNames
)");
  EXPECT_THAT(out.out, HasSubstr("Comment = " + stored_comment + " (VT_BSTR)")) << out.err;
  // The job and the queue both still name the event.
  const std::string base_named = "saEventNames = [\"Base\"]";
  EXPECT_NE(out.out.find(base_named), out.out.rfind(base_named)) << out.out;
  EXPECT_THAT(ArrayPrinted(out.out, "saResourceNames"), ElementsAre("\"Slots\""));
  EXPECT_THAT(ArrayPrinted(out.out, "saPredJobNames"), ElementsAre("\"Worker\""));
  EXPECT_THAT(ArrayPrinted(out.out, "saAttachedJobNames"), ElementsAre("\"Worker\""));
  EXPECT_THAT(ArrayPrinted(out.out, "saAttachedAlertNames"), ElementsAre("\"Watch\""));
  // The events it serves are the file's.
  out = session.Step("$en = $m.GetEnumerator 1\nprint $en.Next 1000");
  std::vector<std::string> served = ArrayPrinted(out.out, "saNames");
  std::sort(served.begin(), served.end());
  std::sort(stored_events.begin(), stored_events.end());
  EXPECT_EQ(served, stored_events) << out.err;
  // And the next event follows the highest stored one.
  out =
      session.Step("$e = $m.CreateEvent 0\n$e.Name = str:Later\n$e.Type = i2:6\nprint $e.Publish");
  EXPECT_THAT(out.out,
              HasSubstr("pEventID = " + std::to_string(kinds["event"].back().id + 1) + " (VT_I4)"))
      << out.err;
  EXPECT_EQ(session.Finish().first, std::optional<int>(0));
}

// A client started together with the service connects as soon as the socket answers and
// publishes a job while the 100,000 stored jobs are still loading. Its creation waits until the
// load is over: the new job takes the next free ID, every stored job is served, and the store is
// neither found damaged nor moved aside.
TEST_F(PersistenceScenarioTest, AClientStartedWithTheServiceWaitsForTheLoadAndLosesNothing) {
  constexpr int kStored = 100000;
  StoreContents contents;
  for (StoreSection& section : contents.sections) {
    if (section.kind != ObjectKind::kJob) continue;
    for (int id = 1; id <= kStored; ++id) {
      StoredRecord record = testing::SampleRecord(ObjectKind::kJob, id);
      auto& job = std::get<StoredJob>(record);
      job.attached_events.clear();
      job.attached_resources.clear();
      job.predecessor_jobs.clear();
      job.predecessor_exit_codes.clear();
      job.common.name = "Stored" + std::to_string(id);
      job.common.trustees.clear();
      job.common.owner.clear();
      section.entries.push_back({id, store_format::kRecordVersion, std::move(record)});
    }
  }
  ASSERT_TRUE(testing::WriteFile(StoreFile(), EncodeStore(contents)));
  ASSERT_EQ(chmod(StoreFile().c_str(), 0600), 0);

  LaunchDaemonIn(dir_, {}, daemon_);
  ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(dir_.File("OrvexSvc.sock")); }, 15s));
  auto [status, out] = Script("early", R"(
$m = new OrvexSvc.OrvexSvcMgrInternal
$j = $m.CreateJob 0
$j.Name = str:Early
$j.ApplicationName = str:/bin/true
$j.WorkingDirectory = str:/
$j.Account = str:root
$j.Password = str:x
$j.Publish
$s = $m.GetJobFromName str:Stored100000
print $s.ID
)");
  EXPECT_EQ(status, std::optional<int>(0)) << out.err;
  EXPECT_THAT(out.out, HasSubstr("pJobID = " + std::to_string(kStored + 1) + " (VT_I4)"))
      << out.err;
  EXPECT_THAT(out.out, HasSubstr("ID = " + std::to_string(kStored) + " (VT_I4)"));
  EXPECT_THAT(Events(), Not(HasSubstr("damaged")));
  EXPECT_EQ(DataFilesStartingWith("OrvexSvc.Dat"), std::vector<std::string>{"OrvexSvc.Dat"});
}

}  // namespace
}  // namespace orvex
