#include "client/read_role.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace orvex::client {
namespace {

using Caller = ReadRole::Caller;

std::vector<std::shared_ptr<Caller>> MakeCallers(int n) {
  std::vector<std::shared_ptr<Caller>> callers;
  for (int i = 0; i < n; ++i) callers.push_back(std::make_shared<Caller>());
  return callers;
}

// The first caller takes the free role; the others queue and get it in the order they came,
// one at a time, each from the one before.
TEST(ReadRoleTest, CallersGetTheRoleOneAtATimeInTheOrderTheyCame) {
  ReadRole role;
  auto callers = MakeCallers(3);
  for (const auto& c : callers) role.Join(c);
  EXPECT_TRUE(callers[0]->holds_role);
  EXPECT_FALSE(callers[1]->holds_role || callers[2]->holds_role);
  EXPECT_TRUE(role.callers_queued());

  EXPECT_EQ(role.Leave(*callers[0]), callers[1]);
  EXPECT_FALSE(callers[0]->holds_role);
  EXPECT_TRUE(callers[1]->holds_role);
  EXPECT_EQ(role.Leave(*callers[1]), callers[2]);
  EXPECT_FALSE(role.callers_queued());
  EXPECT_EQ(role.Leave(*callers[2]), nullptr);
  EXPECT_TRUE(role.free());
}

// A caller whose reply came while it queued is passed over; one that leaves without holding
// the role changes nothing for the holder.
TEST(ReadRoleTest, CallersThatNoLongerWaitArePassedOver) {
  ReadRole role;
  auto callers = MakeCallers(4);
  for (const auto& c : callers) role.Join(c);
  role.Withdraw(*callers[1]);
  EXPECT_EQ(role.Leave(*callers[2]), nullptr);
  EXPECT_TRUE(callers[0]->holds_role);
  EXPECT_EQ(role.Leave(*callers[0]), callers[3]);
  EXPECT_FALSE(callers[1]->holds_role || callers[2]->holds_role);
  EXPECT_EQ(role.Leave(*callers[3]), nullptr);
  EXPECT_TRUE(role.free());
}

// The background reader takes only a free role, and hands it to the first caller that queued
// meanwhile; callers that come while it is free take it themselves.
TEST(ReadRoleTest, TheBackgroundReaderTakesOnlyAFreeRoleAndGivesWayToCallers) {
  ReadRole role;
  auto callers = MakeCallers(3);
  role.Join(callers[0]);
  EXPECT_FALSE(role.TakeForBackground());
  EXPECT_EQ(role.ReleaseFromBackground(), nullptr) << "it did not hold the role";
  EXPECT_TRUE(callers[0]->holds_role);
  EXPECT_EQ(role.Leave(*callers[0]), nullptr);

  ASSERT_TRUE(role.TakeForBackground());
  EXPECT_TRUE(role.held_by_background());
  role.Join(callers[1]);
  role.Join(callers[2]);
  EXPECT_FALSE(callers[1]->holds_role);
  EXPECT_EQ(role.ReleaseFromBackground(), callers[1]);
  EXPECT_FALSE(role.held_by_background());
  EXPECT_EQ(role.Leave(*callers[1]), callers[2]);
  EXPECT_EQ(role.Leave(*callers[2]), nullptr);

  ASSERT_TRUE(role.TakeForBackground());
  EXPECT_EQ(role.ReleaseFromBackground(), nullptr);
  EXPECT_TRUE(role.free());
}

}  // namespace
}  // namespace orvex::client
