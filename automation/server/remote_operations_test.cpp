/*
 * Drives one RemoteOperationGate with small limits (2 per user, 4 in all, 1 reserved) through
 * ordinary users, administrators and the service's own null caller. Admitted operations are kept
 * alive in a vector, and erasing one ends it and frees its place.
 */
#include "automation/server/remote_operations.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace orvex {
namespace {

using ::testing::HasSubstr;

// Builds a context whose account text is the one the gate's refusal messages quote.
CallContext Caller(uid_t uid, bool administrator) {
  CallContext context;
  context.account = "HOST\\u" + std::to_string(uid);
  context.uid = uid;
  context.administrator = administrator;
  return context;
}

TEST(RemoteOperationGateTest, BoundsEachUserAndTheServerKeepingRoomForAdministrators) {
  RemoteOperationGate gate({.per_user = 2, .total = 4, .reserved_for_administrators = 1});
  const CallContext alice = Caller(1001, false);
  const CallContext bob = Caller(1002, false);
  const CallContext admin = Caller(0, true);
  const CallContext other_admin = Caller(1003, true);
  std::vector<RemoteOperation> held;

  // Returns the refusal text, or nullopt after keeping the admitted operation alive in held.
  const auto admit = [&](const CallContext& who) -> std::optional<std::string> {
    Result<RemoteOperation> op = gate.Admit(&who);
    if (!op.ok()) return op.status().message();
    held.push_back(std::move(*op));
    return std::nullopt;
  };
  EXPECT_EQ(admit(alice), std::nullopt);
  EXPECT_EQ(admit(alice), std::nullopt);
  const std::optional<std::string> alice_over = admit(alice);
  ASSERT_TRUE(alice_over.has_value());
  EXPECT_THAT(*alice_over, HasSubstr("Too many operations on other computers are in progress "
                                     "for HOST\\u1001 (at most 2 at a time)"));

  EXPECT_EQ(admit(bob), std::nullopt);  // three of the four: all ordinary users may take
  const std::optional<std::string> bob_over = admit(bob);
  ASSERT_TRUE(bob_over.has_value());
  EXPECT_THAT(*bob_over, HasSubstr("in progress on this server (at most 3 at a time)"));

  EXPECT_EQ(admit(admin), std::nullopt);  // the reserved one
  // Four are under way (two of alice's, bob's and admin's), which is the whole total, even for an
  // administrator.
  EXPECT_TRUE(admit(other_admin).has_value()) << "the server is full, administrators too";

  // The service's own use is never refused nor counted.
  for (int i = 0; i < 10; ++i) EXPECT_TRUE(gate.Admit(nullptr).ok());

  // An ended operation frees its place for the server and for its user.
  held.erase(held.begin());  // one of alice's
  // alice 1, bob 1 and admin 1 make three, which equals the 3 places open to ordinary users.
  EXPECT_TRUE(admit(bob).has_value()) << "three are under way: still full for ordinary users";
  // An administrator may still take the fourth, reserved place.
  EXPECT_EQ(admit(other_admin), std::nullopt);
  held.clear();
  // With every operation ended, alice's per-user count is back to zero and her entry is gone.
  EXPECT_EQ(admit(alice), std::nullopt);
  EXPECT_EQ(admit(alice), std::nullopt);
}

}  // namespace
}  // namespace orvex
