/*
 * Tests SvcMgrInternal and MessageManager by dispatching method calls by DISPID against a
 * FakeRuntime whose catalogue, clock, message manager and log each test sets directly. The fixture
 * puts the process in service mode before each test and back in proxy mode after it, because these
 * objects refuse every call in proxy mode. Call clears the previous DispatchResult first, so a
 * test only reads what its latest call produced.
 */
#include "service/svc_mgr_internal.h"

#include <gtest/gtest.h>

#include "automation/safearray.h"
#include "automation/server/dispatcher.h"
#include "automation/server/service_mode.h"
#include "automation/wire/messages.h"
#include "log/server_log.h"
#include "service/message_manager.h"
#include "test_support.h"

namespace orvex {
namespace {

// Its fields are public so tests can publish objects, swap in a message manager, or open and drop
// the log. The start time is fixed at 46000.25 and the clock is stopped at 46001.5, so tests can
// check both exactly.
class FakeRuntime : public ServiceRuntime {
 public:
  Catalogue& catalogue() override { return catalogue_; }
  const Clock& clock() const override { return clock_; }
  OleDate start_time() const override { return OleDate(46000.25); }
  std::shared_ptr<AutomationObject> message_manager() override { return manager; }
  ServerLog* server_log() override { return log.get(); }

  Catalogue catalogue_;
  ManualClock clock_{*OleDate(46001.5).ToTimePoint()};
  std::shared_ptr<AutomationObject> manager;
  std::unique_ptr<ServerLog> log;
};

class SvcMgrInternalTest : public ::testing::Test {
 protected:
  void SetUp() override { SetProcessMode(ProcessMode::kService); }
  void TearDown() override { SetProcessMode(ProcessMode::kProxy); }

  HRESULT Call(AutomationObject& object, DISPID dispid, std::vector<Variant> inputs = {}) {
    // Without this reset, a failing call could leave outputs or an error from an earlier call to
    // be read.
    out_ = DispatchResult();
    return Dispatch(object, dispid, wire::kDispatchMethod, std::move(inputs), out_);
  }

  FakeRuntime runtime_;
  DispatchResult out_;
};

TEST_F(SvcMgrInternalTest, VersionTimeAndStatistics) {
  SvcMgrInternal mgr(runtime_);
  ASSERT_EQ(Call(mgr, 34), S_OK);
  // DISPID 34 returns the version as a double.
  EXPECT_EQ(out_.result, Variant::FromR8(1.04));

  ASSERT_EQ(Call(mgr, 38), S_OK);
  EXPECT_EQ(out_.result.vt(), VT_DATE);
  // DISPID 38 reads the runtime's clock, so it gives the manual clock's 46001.5 and not the start
  // time.
  EXPECT_NEAR(*out_.result.GetDate(), 46001.5, 1e-6);

  for (ObjectKind k : {ObjectKind::kJob, ObjectKind::kJob, ObjectKind::kEvent, ObjectKind::kAlert,
                       ObjectKind::kAlert, ObjectKind::kAlert, ObjectKind::kJobQueue}) {
    runtime_.catalogue_.Publish(std::make_shared<CatalogObject>(k));
  }
  // The catalogue now holds two jobs, one event, three alerts and one queue. DISPID 36 puts the
  // start time, the job count 2 and the event count 1 in its outputs, and returns 3 as its result.
  ASSERT_EQ(Call(mgr, 36), S_OK);
  ASSERT_EQ(out_.outputs.size(), 3u);
  EXPECT_EQ(out_.outputs[0], Variant::FromDate(46000.25));
  EXPECT_EQ(out_.outputs[1], Variant::FromI4(2));
  EXPECT_EQ(out_.outputs[2], Variant::FromI4(1));
  EXPECT_EQ(out_.result, Variant::FromI4(3));
}

TEST_F(SvcMgrInternalTest, MessageManagerIsTheServicesOne) {
  runtime_.manager = std::make_shared<MessageManager>(runtime_);
  SvcMgrInternal mgr(runtime_);
  // DISPID 37 hands back the very object the runtime holds, compared by pointer.
  ASSERT_EQ(Call(mgr, 37), S_OK);
  ASSERT_EQ(out_.result.vt(), VT_DISPATCH);
  EXPECT_EQ(out_.result.GetDispatch(), runtime_.manager);
}

TEST_F(SvcMgrInternalTest, ProxyModeRefusesEveryCall) {
  // Overrides SetUp for this test only; TearDown leaves proxy mode set as usual.
  SetProcessMode(ProcessMode::kProxy);
  SvcMgrInternal mgr(runtime_);
  // Even the plain version call is refused, and its error info names the object as the source.
  EXPECT_EQ(Call(mgr, 34), E_ACCESSDENIED);
  ASSERT_TRUE(out_.error.has_value());
  EXPECT_EQ(out_.error->description, kProxyModeText);
  EXPECT_EQ(out_.error->source, "OrvexSvc.OrvexSvcMgrInternal");
}

TEST_F(SvcMgrInternalTest, ReplayLogReturnsTheSixArraysOrTheFailureText) {
  testing::TempDir dir;
  runtime_.log = std::make_unique<ServerLog>(dir.File("OrvexSvrLog.Dat"), dir.File("scratch"));
  ASSERT_TRUE(runtime_.log->ServerLogInit());
  MessageManager msg(runtime_);
  // MessageManager's DISPID 1 takes a kinds mask as a short, then a long and two dates, all left
  // at zero here.
  const auto replay = [&](int16_t kinds) {
    return Call(msg, 1,
                {Variant::FromI2(kinds), Variant::FromI4(0), Variant::FromDate(0),
                 Variant::FromDate(0)});
  };
  ASSERT_EQ(replay(0), S_OK);  // empty log
  EXPECT_EQ(out_.result, Variant::FromI4(0));

  ASSERT_TRUE(runtime_.log->ServerLogWrite(8, 1, 0x8, "Backup", 46000.0, "Job Running"));
  ASSERT_TRUE(runtime_.log->ServerLogWrite(1, 2, 0x8, "Nightly", 46000.0, "Event Pulsed"));
  ASSERT_TRUE(runtime_.log->ServerLogWrite(16, 3, 0x4, "Q", 46000.0, "Name Modified."));
  // Mask 9 is 8 plus 1, so the two entries written with those codes come back and the one written
  // with 16 does not. That makes the count 2.
  ASSERT_EQ(replay(9), S_OK);  // events and jobs
  EXPECT_EQ(out_.result, Variant::FromI4(2));
  ASSERT_EQ(out_.outputs.size(), 6u);
  // The six arrays run in parallel, one element per returned entry. Entries keep their write
  // order, so element 1 of the name array is "Nightly".
  const VARTYPE types[] = {VT_ARRAY | VT_BSTR, VT_ARRAY | VT_I2,   VT_ARRAY | VT_DATE,
                           VT_ARRAY | VT_DATE, VT_ARRAY | VT_BSTR, VT_ARRAY | VT_I4};
  for (size_t i = 0; i < 6; ++i) EXPECT_EQ(out_.outputs[i].vt(), types[i]) << i;
  EXPECT_EQ(out_.outputs[0].array()->BstrElements().value()[1].str(), "Nightly");
  EXPECT_EQ(out_.outputs[4].array()->BstrElements().value()[0].str(), "Job Running");

  // Closing and dropping the log makes server_log() return null. The replay then fails with
  // E_FAIL, result -1 and a fixed description.
  runtime_.log->ServerLogClose();
  runtime_.log.reset();
  EXPECT_EQ(replay(0), E_FAIL);
  EXPECT_EQ(out_.result, Variant::FromI4(-1));
  EXPECT_EQ(out_.error->description,
            "OrvexSvc unable to retrieve Object Log events from ServerLog.");
}

}  // namespace
}  // namespace orvex
