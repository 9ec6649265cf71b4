/*
 * Drives SvcMgrInternal through Dispatch against a TestObjectRuntime. It checks each served
 * member's result and outputs, and checks that proxy mode refuses calls with error information.
 */
#include "automation/objects/svc_mgr_internal.h"

#include <gtest/gtest.h>

#include "automation/objects/objects_testing.h"
#include "automation/server/dispatcher.h"
#include "automation/server/service_mode.h"
#include "automation/wire/messages.h"
#include "test_support.h"

namespace orvex {
namespace {

class SvcMgrInternalTest : public ::testing::Test {
 protected:
  // Service mode lets Dispatch run the calls, and TearDown sets proxy mode again.
  void SetUp() override { SetProcessMode(ProcessMode::kService); }
  void TearDown() override { SetProcessMode(ProcessMode::kProxy); }

  // out_ is reset before each dispatch so that outputs or an error from an earlier call cannot
  // satisfy a later expectation.
  HRESULT Call(AutomationObject& object, DISPID dispid, std::vector<Variant> inputs = {}) {
    out_ = DispatchResult();
    return Dispatch(object, dispid, wire::kDispatchMethod, std::move(inputs), out_);
  }

  TestObjectRuntime runtime_;
  DispatchResult out_;
};

TEST_F(SvcMgrInternalTest, VersionTimeAndStatistics) {
  SvcMgrInternal mgr(runtime_);
  ASSERT_EQ(Call(mgr, 34), S_OK);
  EXPECT_EQ(out_.result, Variant::FromR8(1.04));

  ASSERT_EQ(Call(mgr, 38), S_OK);
  EXPECT_EQ(out_.result.vt(), VT_DATE);
  EXPECT_NEAR(*out_.result.GetDate(), 46001.5, 1e-6);

  // Two jobs, one event, three alerts and one job queue, so the expected outputs are 2 and 1, the
  // expected result is 3, and the queue is counted nowhere.
  for (ObjectKind k : {ObjectKind::kJob, ObjectKind::kJob, ObjectKind::kEvent, ObjectKind::kAlert,
                       ObjectKind::kAlert, ObjectKind::kAlert, ObjectKind::kJobQueue}) {
    runtime_.catalogue().Publish(std::make_shared<CatalogObject>(k));
  }
  ASSERT_EQ(Call(mgr, 36), S_OK);
  ASSERT_EQ(out_.outputs.size(), 3u);
  EXPECT_EQ(out_.outputs[0], Variant::FromDate(46000.25));
  EXPECT_EQ(out_.outputs[1], Variant::FromI4(2));
  EXPECT_EQ(out_.outputs[2], Variant::FromI4(1));
  EXPECT_EQ(out_.result, Variant::FromI4(3));
}

TEST_F(SvcMgrInternalTest, MessageManagerIsTheServicesOne) {
  auto manager = std::make_shared<SvcMgrInternal>(runtime_);  // any object stands in for it
  runtime_.set_message_manager(manager);
  SvcMgrInternal mgr(runtime_);
  ASSERT_EQ(Call(mgr, 37), S_OK);
  ASSERT_EQ(out_.result.vt(), VT_DISPATCH);
  // Compares pointers, so the result must be the very object the runtime holds.
  EXPECT_EQ(out_.result.GetDispatch(), manager);
}

TEST_F(SvcMgrInternalTest, ProxyModeRefusesEveryCall) {
  SetProcessMode(ProcessMode::kProxy);
  SvcMgrInternal mgr(runtime_);
  // Even a member that works in service mode fails here, and the error's source is the class's
  // ProgID.
  EXPECT_EQ(Call(mgr, 34), E_ACCESSDENIED);
  ASSERT_TRUE(out_.error.has_value());
  EXPECT_EQ(out_.error->description, kProxyModeText);
  EXPECT_EQ(out_.error->source, "OrvexSvc.OrvexSvcMgrInternal");
}

}  // namespace
}  // namespace orvex
