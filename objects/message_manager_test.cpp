#include "objects/message_manager.h"

#include <gtest/gtest.h>

#include "objects/objects_testing.h"
#include "automation/safearray.h"
#include "automation/server/dispatcher.h"
#include "automation/server/service_mode.h"
#include "automation/wire/messages.h"
#include "log/server_log.h"
#include "test_support.h"

namespace orvex {
namespace {

class MessageManagerTest : public ::testing::Test {
 protected:
  void SetUp() override { SetProcessMode(ProcessMode::kService); }
  void TearDown() override { SetProcessMode(ProcessMode::kProxy); }

  HRESULT Call(AutomationObject& object, DISPID dispid, std::vector<Variant> inputs = {}) {
    out_ = DispatchResult();
    return Dispatch(object, dispid, wire::kDispatchMethod, std::move(inputs), out_);
  }

  TestObjectRuntime runtime_;
  DispatchResult out_;
};

TEST_F(MessageManagerTest, ReplayLogReturnsTheSixArraysOrTheFailureText) {
  testing::TempDir dir;
  runtime_.set_server_log(std::make_unique<ServerLog>(dir.File("OrvexSvrLog.Dat"), dir.File("scratch")));
  ServerLog& log = *runtime_.server_log();
  ASSERT_TRUE(log.ServerLogInit());
  MessageManager msg(runtime_);
  const auto replay = [&](int16_t kinds) {
    return Call(msg, 1,
                {Variant::FromI2(kinds), Variant::FromI4(0), Variant::FromDate(0),
                 Variant::FromDate(0)});
  };
  ASSERT_EQ(replay(0), S_OK);  // empty log
  EXPECT_EQ(out_.result, Variant::FromI4(0));

  ASSERT_TRUE(log.ServerLogWrite(8, 1, 0x8, "Backup", 46000.0, "Job Running"));
  ASSERT_TRUE(log.ServerLogWrite(1, 2, 0x8, "Nightly", 46000.0, "Event Pulsed"));
  ASSERT_TRUE(log.ServerLogWrite(16, 3, 0x4, "Q", 46000.0, "Name Modified."));
  ASSERT_EQ(replay(9), S_OK);  // events and jobs
  EXPECT_EQ(out_.result, Variant::FromI4(2));
  ASSERT_EQ(out_.outputs.size(), 6u);
  const VARTYPE types[] = {VT_ARRAY | VT_BSTR, VT_ARRAY | VT_I2,   VT_ARRAY | VT_DATE,
                           VT_ARRAY | VT_DATE, VT_ARRAY | VT_BSTR, VT_ARRAY | VT_I4};
  for (size_t i = 0; i < 6; ++i) EXPECT_EQ(out_.outputs[i].vt(), types[i]) << i;
  EXPECT_EQ(out_.outputs[0].array()->BstrElements().value()[1].str(), "Nightly");
  EXPECT_EQ(out_.outputs[4].array()->BstrElements().value()[0].str(), "Job Running");

  log.ServerLogClose();
  runtime_.set_server_log(nullptr);
  EXPECT_EQ(replay(0), E_FAIL);
  EXPECT_EQ(out_.result, Variant::FromI4(-1));
  EXPECT_EQ(out_.error->description,
            "OrvexSvc unable to retrieve Object Log events from ServerLog.");
}

}  // namespace
}  // namespace orvex
