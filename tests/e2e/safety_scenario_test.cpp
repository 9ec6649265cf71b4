// What another local user can do to objects that are not theirs, tried as that user would: a
// real second Unix account, created by the test, calling the real daemon through orvexctl.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <memory>
#include <string>

#include "automation/error_info.h"
#include "client/connection.h"
#include "client/remote_object.h"
#include "client/transport.h"
#include "orvex_proxies.h"
#include "platform/computer_name.h"
#include "scenario.h"
#include "temporary_accounts.h"
#include "test_support.h"

namespace orvex {
namespace {

using testing::CtlSession;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::ScriptOutput;

constexpr const char* kAccessDenied = "E_ACCESSDENIED (0x80070005)";

class SafetyScenarioTest : public testing::MultiUserScenarioTest {
 protected:
  void SetUp() override {
    MultiUserScenarioTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    stranger_ = MakeUser("x").first;
    ASSERT_FALSE(stranger_.empty());
    StartDaemon();
  }

  std::string stranger_;
};

// A stranger trusted with READ on root's job sees it, but neither its password (not even
// scrambled) nor the power to delete it; with WRITE it may delete.
TEST_F(SafetyScenarioTest, ReadNeitherRevealsThePasswordNorDeletes) {
  const std::string domain = LocalComputerName();
  CtlSession owner(dir_, Env(), "owner");
  CtlSession other(dir_, Env(), "stranger", stranger_);
  ScriptOutput out = owner.Step(R"(
$m = new OrvexSvc.OrvexSvcMgrInternal
$j = $m.CreateJob 0
$j.Name = str:Payroll
$j.ApplicationName = str:/bin/true
$j.WorkingDirectory = str:/
$j.Account = str:root
$j.Password = str:hunter2
$j.Publish
$j.SetOwner str:)" + domain + R"(\root
$j.SetTrusteeAccess str:)" + domain +
                                "\\" + stranger_ + R"( 1
print $j.get_Password str:
)");
  ASSERT_THAT(out.out, HasSubstr("pJobID = 1 (VT_I4)")) << out.err;
  EXPECT_THAT(out.out, Not(HasSubstr("bszPassword = \"\" (VT_BSTR)")));  // the owner's is there

  out = other.Step(R"(
$m = new OrvexSvc.OrvexSvcMgrInternal
$j = $m.GetJobFromName str:Payroll
print $j.Name
print $j.get_Password str:
print $j.GetGeneralProps
-$m.DeleteJob str:Payroll
)");
  EXPECT_THAT(out.out, HasSubstr("Name = \"Payroll\" (VT_BSTR)")) << out.err;
  EXPECT_THAT(out.out, HasSubstr("bszPassword = \"\" (VT_BSTR)"));
  EXPECT_THAT(out.err,
              HasSubstr("IOrvexSvcMgrInternal.DeleteJob failed: " + std::string(kAccessDenied)));
  EXPECT_THAT(owner.Step("print $j.Name").out, HasSubstr("Name = \"Payroll\" (VT_BSTR)"));

  owner.Step("$j.SetTrusteeAccess str:" + domain + "\\" + stranger_ + " 3");
  out = other.Step("$m.DeleteJob str:Payroll");
  EXPECT_THAT(out.err, Not(HasSubstr("failed"))) << out.err;
  EXPECT_THAT(owner.Step("-print $j.Name").err, HasSubstr("RPC_E_DISCONNECTED"));
  for (CtlSession* session : {&owner, &other}) {
    EXPECT_EQ(session->Finish().first, std::optional<int>(0));
  }
}

// An object a user publishes is that user's: another user can neither change it nor take it
// over (changing a job's program would run it as the job's account).
TEST_F(SafetyScenarioTest, WhatAUserPublishesIsTheirs) {
  const std::string second = accounts_.MakeUser("y", "");
  ASSERT_FALSE(second.empty());
  const std::string domain = LocalComputerName();
  CtlSession author(dir_, Env(), "author", stranger_);
  CtlSession other(dir_, Env(), "other", second);
  ScriptOutput out = author.Step(R"(
$m = new OrvexSvc.OrvexSvcMgrInternal
$q = $m.CreateJobQueue 0
$q.Name = str:Mine
$q.Publish
print $q.GetOwner
)");
  EXPECT_THAT(out.out, HasSubstr("bszOwner = \"" + domain + "\\\\" + stranger_ + "\" (VT_BSTR)"))
      << out.err;
  out = other.Step(R"(
$m = new OrvexSvc.OrvexSvcMgrInternal
-$q = $m.GetJobQueueFromName str:Mine
-$m.DeleteJobQueue str:Mine
)");
  EXPECT_THAT(out.err, HasSubstr("IOrvexSvcMgrInternal.GetJobQueueFromName failed: " +
                                 std::string(kAccessDenied)));
  EXPECT_THAT(out.err, HasSubstr("IOrvexSvcMgrInternal.DeleteJobQueue failed: " +
                                 std::string(kAccessDenied)));
  EXPECT_THAT(author.Step("print $q.Name").out, HasSubstr("Name = \"Mine\" (VT_BSTR)"));
  for (CtlSession* session : {&author, &other}) {
    EXPECT_EQ(session->Finish().first, std::optional<int>(0));
  }
}

// The single date setters refuse what SetProps refuses, however the value reaches the wire
// (orvexctl refuses such dates itself, so the test sends them through the client library): the
// event keeps its schedule.
TEST_F(SafetyScenarioTest, DateSettersRefuseDatesOutsideTheCalendar) {
  auto transport = client::ConnectUnixSocket(dir_.File("OrvexSvc.sock"));
  ASSERT_TRUE(transport.ok()) << transport.status().message();
  auto connection = client::Connection::Open(std::move(*transport));
  ASSERT_TRUE(connection.ok()) << connection.status().message();
  client::CallResult manager = (*connection)->CreateInstance("OrvexSvc.OrvexSvcMgrInternal");
  ASSERT_EQ(manager.hr, S_OK);
  std::shared_ptr<client::RemoteObject> created;
  ASSERT_EQ(client::OrvexSvcMgrInternalProxy(manager.object()).CreateEvent(0, &created), S_OK);
  client::OrvexEventProxy event(created);
  ASSERT_EQ(event.put_Name(Bstr("Mine")), S_OK);
  ASSERT_EQ(event.put_Type(6), S_OK);
  int32_t id = 0;
  ASSERT_EQ(event.Publish(&id), S_OK);
  double begin = 0;
  ASSERT_EQ(event.get_BeginDate(&begin), S_OK);

  const double bad[] = {std::nan(""), INFINITY, -INFINITY, 1e308, -1e308, -657436.0, 2958466.0};
  for (double value : bad) {
    SCOPED_TRACE(value);
    EXPECT_EQ(event.put_StartTime(value), E_INVALIDARG);
    EXPECT_EQ(GetErrorInfo()->description, "StartTime parameter is not a valid time.");
    EXPECT_EQ(event.put_BeginDate(value), E_INVALIDARG);
    EXPECT_EQ(GetErrorInfo()->description, "BeginDate parameter is not a valid date.");
    EXPECT_EQ(event.put_EndDate(value), E_INVALIDARG);
    EXPECT_EQ(GetErrorInfo()->description, "EndDate parameter is not a valid date.");
  }
  double after = 0;
  ASSERT_EQ(event.get_BeginDate(&after), S_OK);
  EXPECT_EQ(after, begin);
}

}  // namespace
}  // namespace orvex
