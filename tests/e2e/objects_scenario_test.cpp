// Scheduled objects as operators use them: orvexctl scripts against the real daemon on a fast
// clock, run by root and by real Unix users. An event pulses on its schedule and its pulses come
// back through the live broadcast and the server log; owners and trustees decide what another
// account may do; deleting an object cuts off the clients that still hold it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "platform/computer_name.h"
#include "platform/ole_date.h"
#include "platform/registry.h"
#include "scenario.h"
#include "service/configuration.h"
#include "temporary_accounts.h"
#include "test_support.h"

namespace orvex {
namespace {

using namespace std::chrono_literals;
using ::testing::AllOf;
using testing::ArrayPrinted;
using testing::BuildDir;
using testing::ChildOptions;
using testing::ChildProcess;
using testing::CtlSession;
using ::testing::Each;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::ReadFile;
using testing::ScriptOutput;
using testing::TempDir;
using testing::TemporaryAccounts;
using testing::WaitFor;

constexpr const char* kAccessDenied = "E_ACCESSDENIED (0x80070005)";
constexpr const char* kDisconnected = "RPC_E_DISCONNECTED (0x80010108)";
// The refusals of the trustee check and of the owner check, as orvexctl prints them.
constexpr const char* kNoTrusteeAccess =
    "  description: You do not have the required Trustee access\nto perform the requested action "
    "on this object,\nor the connection to the Orvex Server was\nunexpectedly broken.\n";
constexpr const char* kNotOwner =
    "  description: You may not perform this action because you do not have\nthe necessary "
    "permissions to manipulate the object as requested\n";

// A date as orvexctl prints it (2026-12-12T10:00:00.250, local time) in seconds of local
// wall-clock time, and the whole minute it falls in, as the engine counts minutes.
struct WallClock {
  double seconds = 0;
  int64_t minute = 0;
};

std::optional<WallClock> ParsePrintedDate(const std::string& text) {
  int year, month, day, hour, minute, second, millisecond = 0;
  if (std::sscanf(text.c_str(), "%d-%d-%dT%d:%d:%d.%d", &year, &month, &day, &hour, &minute,
                  &second, &millisecond) < 6) {
    return std::nullopt;
  }
  const int64_t whole_minute = DaysFromCivil(year, month, day) * 1440 + hour * 60 + minute;
  return WallClock{static_cast<double>(whole_minute) * 60 + second + millisecond / 1000.0,
                   whole_minute};
}

std::vector<WallClock> DatesPrinted(const std::string& out, const std::string& name) {
  std::vector<WallClock> dates;
  for (const std::string& text : ArrayPrinted(out, name)) {
    const std::optional<WallClock> date = ParsePrintedDate(text);
    EXPECT_TRUE(date.has_value()) << text;
    if (date) dates.push_back(*date);
  }
  return dates;
}

// The record count that a ReplayLog printed; -2 when it printed none.
int ReplayCount(const std::string& out) {
  const size_t at = out.find("plNumRecs = ");
  return at == std::string::npos ? -2 : std::atoi(out.c_str() + at + 12);
}

class ObjectsScenarioTest : public testing::ScenarioTest {};

// A daily event whose window holds the engine's current time, pulsing every 3 minutes and
// logging its history, attached to a job queue. Its pulses reach the message manager's
// listeners as they happen and come back from the server log through both replays, spaced on
// the event's 3-minute grid.
TEST_F(ObjectsScenarioTest, AnEventPulsesOnItsGridAndItsPulsesAreBroadcastAndReplayed) {
  StartDaemon();
  // The daemon's clock runs from its own start, so the script takes the time from the server.
  auto [status, created] = Script("create", R"(
$m = new OrvexSvc.OrvexSvcMgrInternal
$now = $m.GetServerTime
$e = $m.CreateEvent 0
$e.Name = "str:  Every three minutes  "
$e.Type = i2:2
$e.StartTime = $now
$e.BeginDate = $now
$e.MinuteActiveDuration = 1440
$e.MinutePulseInterval = 3
$e.Flags = 0x9
$e.Publish
$q = $m.CreateJobQueue 0
$q.Name = str:Nightly
$q.Publish
$q.AttachEvent $e
$q.GetEventNames
)");
  ASSERT_EQ(status, std::optional<int>(0)) << created.err;
  EXPECT_THAT(created.out, HasSubstr("pEventID = 1 (VT_I4)"));
  EXPECT_THAT(created.out, HasSubstr("pJobQueueID = 1 (VT_I4)"));
  EXPECT_THAT(created.out, HasSubstr("lNumEvents = 1 (VT_I4)"));
  EXPECT_THAT(created.out,
              HasSubstr("saEventNames = [\"Every three minutes\"] (VT_ARRAY|VT_BSTR)"));

  // Live: the message manager broadcasts every pulse to its listeners.
  const std::string watch_file = dir_.File("watch.out");
  ChildOptions watch_options;
  watch_options.stdout_file = watch_file;
  ChildProcess watch(BuildDir() + "/orvexctl", {"watch", "OrvexSvc.OrvexMsg"}, Env(),
                     watch_options);
  const auto pulses_seen = [&] {
    const std::string seen = ReadFile(watch_file);
    int count = 0;
    for (size_t at = seen.find("Event Pulsed"); at != std::string::npos;
         at = seen.find("Event Pulsed", at + 1)) {
      ++count;
    }
    return count;
  };
  ASSERT_TRUE(WaitFor([&] { return pulses_seen() >= 2; }, 20s)) << ReadFile(watch_file);
  EXPECT_TRUE(watch.Signal(SIGTERM).ok());
  EXPECT_EQ(watch.WaitExit(10s), std::optional<int>(0));
  EXPECT_THAT(ReadFile(watch_file),
              HasSubstr("MessageLogged(bszObjName=\"Every three minutes\", lObjType=1, "
                        "lLogFlags=8, dLogTime="));

  // From the server log: the event's own replay, once it holds a few pulses.
  CtlSession reader(dir_, Env(), "reader");
  reader.Step(R"(
$m = new OrvexSvc.OrvexSvcMgrInternal
$e = $m.GetEventFromName "str:every THREE minutes"
$msg = $m.GetMessageManager
)");
  constexpr int kPulses = 5;
  ScriptOutput own;
  ASSERT_TRUE(WaitFor(
      [&] {
        own = reader.Step("print $e.ReplayLog 0 0 0");
        return ReplayCount(own.out) >= kPulses;
      },
      30s))
      << own.out << own.err;
  const int count = ReplayCount(own.out);
  EXPECT_THAT(ArrayPrinted(own.out, "saMsgText"),
              AllOf(::testing::SizeIs(count), Each("\"Event Pulsed\"")));
  EXPECT_THAT(ArrayPrinted(own.out, "saLogFlags"), Each("8"));
  const std::vector<WallClock> run_times = DatesPrinted(own.out, "saRunTime");
  const std::vector<WallClock> log_times = DatesPrinted(own.out, "saLogTime");
  ASSERT_EQ(run_times.size(), static_cast<size_t>(count));
  ASSERT_EQ(log_times.size(), static_cast<size_t>(count));
  // The engine pulses only on minutes 3n after the schedule's first start and never sooner than
  // an interval after the last pulse: consecutive pulses lie a multiple of 3 engine minutes
  // apart, and 3 apart when no engine minute was skipped (a loaded machine may skip one).
  bool three_apart = false;
  for (int i = 1; i < count; ++i) {
    SCOPED_TRACE("pulse " + std::to_string(i));
    const int64_t minutes = run_times[i].minute - run_times[i - 1].minute;
    EXPECT_GE(minutes, 3);
    EXPECT_EQ(minutes % 3, 0);
    three_apart = three_apart || minutes == 3;
    // The cycle that ran a pulse logs it, one cycle after the other: log times keep the order.
    EXPECT_GT(log_times[i].seconds, log_times[i - 1].seconds);
  }
  EXPECT_TRUE(three_apart) << own.out;
  // A pulse is logged in the engine minute it ran or later, never before. How much later depends
  // on how quickly the machine runs the cycle: at 0.1 s per engine minute, a loaded or
  // sanitizer-slowed machine lags by many engine seconds, so no upper bound is real.
  for (int i = 0; i < count; ++i) {
    EXPECT_GE(log_times[i].seconds, run_times[i].minute * 60.0) << "pulse " << i;
  }

  // The message manager's replay of every event holds the same records, named and typed.
  const ScriptOutput all = reader.Step("print $msg.ReplayLog i2:1 0 0 0");
  ASSERT_GE(ReplayCount(all.out), count) << all.out << all.err;
  const std::vector<std::string> names = ArrayPrinted(all.out, "saObjName");
  EXPECT_THAT(names, Each("\"Every three minutes\""));
  EXPECT_THAT(ArrayPrinted(all.out, "saObjType"), Each("1"));
  const std::vector<std::string> own_log_times = ArrayPrinted(own.out, "saLogTime");
  std::vector<std::string> all_log_times = ArrayPrinted(all.out, "saLogTime");
  all_log_times.resize(own_log_times.size());
  EXPECT_EQ(all_log_times, own_log_times);
  // The queue logs nothing to the server log without its own LogHistory flag.
  EXPECT_THAT(reader.Step("print $msg.ReplayLog i2:16 0 0 0").out,
              HasSubstr("plNumRecs = 0 (VT_I4)"));
  EXPECT_EQ(reader.Finish().first, std::optional<int>(0));
}

// Owner, trustees and administrators, with real accounts: root owns an event; a stranger can
// neither find it, list it nor change it through a reference taken before it had an owner,
// until the owner makes the stranger a trustee, and no longer once the trust is removed; a
// member of the administrators' group may do everything.
TEST_F(ObjectsScenarioTest, OwnersTrusteesAndAdministratorsAsRealUsers) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to create users and to run clients as them";
  TemporaryAccounts accounts;
  const std::string admins = accounts.MakeGroup();
  if (admins.empty()) GTEST_SKIP() << "groupadd is not available";
  const std::string stranger = accounts.MakeUser("s", "");
  const std::string administrator = accounts.MakeUser("a", "-G " + admins);
  ASSERT_FALSE(stranger.empty() || administrator.empty());
  ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);  // the users must reach the socket
  Registry registry(dir_.File("registry"));
  ASSERT_TRUE(registry.SetValue(kServiceKey, "AdminGroup", RegValue::Sz(admins)).ok());
  StartDaemon();
  const std::string domain = LocalComputerName();
  const std::string root_account = domain + "\\root";
  // orvexctl prints a text with C escapes: one backslash shows as two.
  const std::string stranger_printed = domain + "\\\\" + stranger;

  CtlSession owner(dir_, Env(), "owner");
  CtlSession other(dir_, Env(), "stranger", stranger);
  CtlSession admin(dir_, Env(), "admin", administrator);

  ScriptOutput out = owner.Step(R"(
$m = new OrvexSvc.OrvexSvcMgrInternal
$e = $m.CreateEvent 0
$e.Name = str:Payroll
$e.Type = i2:6
$e.Publish
)");
  ASSERT_THAT(out.out, HasSubstr("pEventID = 1 (VT_I4)")) << out.err;
  // Publishing made root its owner; opened on purpose (no owner), it is open to every caller.
  out = owner.Step("print $e.GetOwner\n$e.SetOwner nullstr");
  EXPECT_THAT(out.out, HasSubstr("bszOwner = \"" + domain + "\\\\root\" (VT_BSTR)")) << out.err;
  out = other.Step(R"(
$m = new OrvexSvc.OrvexSvcMgrInternal
$held = $m.GetEventFromName str:Payroll
print $held.Name
)");
  ASSERT_THAT(out.out, HasSubstr("Name = \"Payroll\" (VT_BSTR)")) << out.err;

  out = owner.Step("$e.SetOwner str:" + root_account + "\nprint $e.GetOwner");
  EXPECT_THAT(out.out, HasSubstr("fvSuccess = true (VT_BOOL)")) << out.err;
  EXPECT_THAT(out.out, HasSubstr("bszOwner = \"" + domain + "\\\\root\" (VT_BSTR)"));

  // Secured: the stranger may see who owns it, and nothing else.
  out = other.Step(R"(
-$found = $m.GetEventFromName str:Payroll
$en = $m.GetEnumerator 1
print $en.Next 10
print $en.Count
print $held.GetOwner
-$held.Comment = "str:changed by a stranger"
-print $held.Comment
print $held.CheckTrusteeAccess 1
)");
  EXPECT_THAT(out.err, HasSubstr("IOrvexSvcMgrInternal.GetEventFromName failed: " +
                                 std::string(kAccessDenied)));
  EXPECT_THAT(out.out, HasSubstr("plNumElems = 0 (VT_I4)"));
  EXPECT_THAT(out.out, HasSubstr("plElemCount = 1 (VT_I4)"));
  EXPECT_THAT(out.out, HasSubstr("bszOwner = \"" + domain + "\\\\root\" (VT_BSTR)"));
  EXPECT_THAT(out.err, HasSubstr("IOrvexEvent.Comment failed: " + std::string(kAccessDenied)));
  EXPECT_THAT(out.err, HasSubstr(kNoTrusteeAccess));
  EXPECT_THAT(out.out, Not(HasSubstr("Comment =")));
  EXPECT_THAT(out.out, HasSubstr("fvAccessGranted = false (VT_BOOL)"));

  // A member of the administrators' group passes every check without being a trustee.
  out = admin.Step(R"(
$m = new OrvexSvc.OrvexSvcMgrInternal
$e = $m.GetEventFromName str:Payroll
$e.Comment = "str:changed by an administrator"
print $e.Comment
)");
  EXPECT_THAT(out.out, HasSubstr("Comment = \"changed by an administrator\" (VT_BSTR)")) << out.err;

  // The owner makes the stranger a trustee with READ and WRITE; the account is written in
  // other case and found all the same.
  std::string lower_domain = domain, upper_user = stranger;
  std::transform(lower_domain.begin(), lower_domain.end(), lower_domain.begin(), ::tolower);
  std::transform(upper_user.begin(), upper_user.end(), upper_user.begin(), ::toupper);
  out = owner.Step("$e.SetTrusteeAccess str:" + lower_domain + "\\" + upper_user +
                   " 3\nprint $e.GetTrustees");
  EXPECT_THAT(out.out, HasSubstr("saAccounts = [\"" + stranger_printed + "\"]")) << out.err;
  EXPECT_THAT(out.out, HasSubstr("saAccessFlags = [3]"));

  out = other.Step(R"(
$found = $m.GetEventFromName "str: payroll "
$found.Comment = "str:changed by a trustee"
print $held.Comment
$en.Reset
print $en.Next 10
-$found.SetOwner str:)" +
                   domain + "\\" + stranger);
  EXPECT_THAT(out.out, HasSubstr("Comment = \"changed by a trustee\" (VT_BSTR)")) << out.err;
  EXPECT_THAT(out.out, HasSubstr("saNames = [\"Payroll\"] (VT_ARRAY|VT_BSTR)"));
  // Trust covers the rights it names; taking ownership stays the owner's.
  EXPECT_THAT(out.err, HasSubstr("IOrvexEvent.SetOwner failed: " + std::string(kAccessDenied)));
  EXPECT_THAT(out.err, HasSubstr(kNotOwner));

  out = owner.Step("print $e.Comment\n$e.RemoveTrusteeAccess str:" + domain + "\\" + stranger +
                   "\nprint $e.GetTrustees");
  EXPECT_THAT(out.out, HasSubstr("Comment = \"changed by a trustee\" (VT_BSTR)")) << out.err;
  EXPECT_THAT(out.out, HasSubstr("lNumTrustees = 0 (VT_I4)"));

  out = other.Step(R"(
-$again = $m.GetEventFromName str:Payroll
-$found.Comment = "str:changed once more"
)");
  EXPECT_THAT(out.err, HasSubstr("IOrvexSvcMgrInternal.GetEventFromName failed: " +
                                 std::string(kAccessDenied)));
  EXPECT_THAT(out.err, HasSubstr("IOrvexEvent.Comment failed: " + std::string(kAccessDenied)));
  EXPECT_THAT(owner.Step("print $e.Comment").out,
              HasSubstr("Comment = \"changed by a trustee\" (VT_BSTR)"));

  for (CtlSession* session : {&owner, &other, &admin}) {
    EXPECT_EQ(session->Finish().first, std::optional<int>(0));
  }
}

// Deleting an event disconnects every client that holds it, in the deleting script and in
// another connection, and the queue it was attached to stops listing it.
TEST_F(ObjectsScenarioTest, DeletingAnEventDisconnectsItsHolders) {
  StartDaemon();
  CtlSession holder(dir_, Env(), "holder");
  auto [status, created] = Script("create", R"(
$m = new OrvexSvc.OrvexSvcMgrInternal
$e = $m.CreateEvent 0
$e.Name = str:Doomed
$e.Type = i2:6
$e.Publish
$q = $m.CreateJobQueue 0
$q.Name = str:Holder
$q.Publish
$q.AttachEvent $e
)");
  ASSERT_EQ(status, std::optional<int>(0)) << created.err;
  ScriptOutput out = holder.Step(R"(
$m = new OrvexSvc.OrvexSvcMgrInternal
$held = $m.GetEventFromName str:Doomed
print $held.Name
)");
  ASSERT_THAT(out.out, HasSubstr("Name = \"Doomed\" (VT_BSTR)")) << out.err;

  auto [deleted_status, deleted] = Script("delete", R"(
$m = new OrvexSvc.OrvexSvcMgrInternal
$e = $m.GetEventFromName str:Doomed
$q = $m.GetJobQueueFromName str:Holder
print $q.GetEventNames
$m.DeleteEvent str:Doomed
-print $e.Name
-$q.AttachEvent $e
print $q.GetEventNames
-$again = $m.GetEventFromName str:Doomed
print $m.GetServerStatistics
)");
  EXPECT_EQ(deleted_status, std::optional<int>(0)) << deleted.err;
  EXPECT_THAT(deleted.out, HasSubstr("saEventNames = [\"Doomed\"]"));
  EXPECT_THAT(deleted.err, HasSubstr("IOrvexEvent.Name failed: " + std::string(kDisconnected)));
  EXPECT_THAT(deleted.err,
              HasSubstr("IOrvexJobQueue.AttachEvent failed: " + std::string(kDisconnected)));
  EXPECT_THAT(deleted.out, HasSubstr("lNumEvents = 0 (VT_I4)"));
  EXPECT_THAT(deleted.err, HasSubstr("IOrvexSvcMgrInternal.GetEventFromName failed: "
                                     "E_INVALIDARG (0x80070057)"));
  EXPECT_THAT(deleted.out, HasSubstr("lTotalSvrEvents = 0 (VT_I4)"));

  // The other connection's reference is cut off too.
  out = holder.Step("-print $held.Name");
  EXPECT_THAT(out.err, HasSubstr("IOrvexEvent.Name failed: " + std::string(kDisconnected)));
  EXPECT_EQ(holder.Finish().first, std::optional<int>(0));
}

// CloneEx naming another computer reaches that computer's server through the transport command,
// fills the copy there through its interface, carries the owner, and hands the copy back to the
// client, whose calls on it go on to the other server.
TEST_F(ObjectsScenarioTest, CloneExToAnotherComputerGoesThroughTheTransport) {
  TempDir other;
  ASSERT_TRUE(testing::PrepareDaemonFolders(other.path()).ok());
  std::optional<ChildProcess> other_daemon;
  StartDaemonIn(other, {}, other_daemon);
  // The transport joins this server to the other one's socket, as ssh and orvex-bridge would.
  StartDaemon({{"ORVEX_TRANSPORT", "ORVEX_SOCKET=" + other.File("OrvexSvc.sock") + " " +
                                       BuildDir() + "/orvex-bridge"}});

  auto [status, cloned] = Script("clone", R"(
$m = new OrvexSvc.OrvexSvcMgrInternal
$e = $m.CreateEvent 0
$e.SetProps i2:6 str:Startup str:copied 0 0 date:10:00 date:2026-12-12 date:2026-12-12 1 str: 0 i2:1 i2:1 i2:0 0 i2:0
$e.SetOwner "str:ops\Admin"
$e.SetTrusteeAccess str:Everyone 1
$e.Publish
$c = $e.CloneEx str:otherhost
print $c.Name
print $c.Comment
print $c.Publish
-$local = $e.CloneEx str:otherhost-that-does-not-exist
)");
  ASSERT_EQ(status, std::optional<int>(0)) << cloned.err;
  EXPECT_THAT(cloned.out, HasSubstr("Name = \"Startup\" (VT_BSTR)"));
  EXPECT_THAT(cloned.out, HasSubstr("Comment = \"copied\" (VT_BSTR)"));
  EXPECT_THAT(cloned.out, HasSubstr("pEventID = 1 (VT_I4)"));
  EXPECT_THAT(cloned.err, HasSubstr("Unable to Clone Event."));

  // The copy lives on the other server, with the owner and without the trustees.
  CtlSession there(other, testing::DaemonEnv(other.path()), "there");
  const ScriptOutput out = there.Step(R"(
$m = new OrvexSvc.OrvexSvcMgrInternal
$copy = $m.GetEventFromName str:Startup
print $copy.GetOwner
print $copy.GetTrustees
print $copy.Comment
)");
  EXPECT_THAT(out.out, HasSubstr("bszOwner = \"OPS\\\\admin\" (VT_BSTR)")) << out.err;
  EXPECT_THAT(out.out, HasSubstr("lNumTrustees = 0 (VT_I4)"));
  EXPECT_THAT(out.out, HasSubstr("Comment = \"copied\" (VT_BSTR)"));
  EXPECT_EQ(there.Finish().first, std::optional<int>(0));

  EXPECT_TRUE(other_daemon->Signal(SIGTERM).ok());
  EXPECT_EQ(other_daemon->WaitExit(15s), std::optional<int>(0));
}

}  // namespace
}  // namespace orvex
