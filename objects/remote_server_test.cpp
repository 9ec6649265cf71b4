/*
 * Checks which transport identity TransportIdentityOf gives for four callers: none (the service's
 * own work, no identity), the service's own uid (its environment without an account switch),
 * another account such as nobody (a switch to that uid and primary group), and an unknown uid
 * (refused with a text naming the account).
 */
#include "objects/remote_server.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/user_accounts.h"

namespace orvex {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;

// Builds a call context whose account text is derived from the uid, which lets the refusal text
// below be predicted.
CallContext Caller(uid_t uid) {
  CallContext context;
  context.account = "HOST\\u" + std::to_string(uid);
  context.uid = uid;
  return context;
}

TEST(TransportIdentityTest, TheServiceKeepsItsAccountACallerGetsItsOwnAndAnUnknownOneNothing) {
  Result<std::optional<client::CommandIdentity>> own = TransportIdentityOf(nullptr);
  ASSERT_TRUE(own.ok());
  EXPECT_FALSE(own->has_value()) << "the service's own work runs the command as the service";

  // A caller of the service's own uid: its environment, no switch needed.
  const std::optional<UserAccount> self = LookUpUser(geteuid());
  ASSERT_TRUE(self);
  const CallContext same = Caller(geteuid());
  Result<std::optional<client::CommandIdentity>> mine = TransportIdentityOf(&same);
  ASSERT_TRUE(mine.ok() && mine->has_value()) << mine.status().message();
  EXPECT_FALSE((*mine)->account);
  EXPECT_THAT((*mine)->environment, Contains("USER=" + self->name));
  EXPECT_THAT((*mine)->environment, Contains("LOGNAME=" + self->name));
  EXPECT_THAT((*mine)->environment, Contains("HOME=" + self->home));

  // Another account: its uid, group and groups.
  const std::optional<UserAccount> nobody = LookUpUser(std::string("nobody"));
  // This part is skipped when the host has no "nobody" account or the test runs as it.
  if (nobody && nobody->uid != geteuid()) {
    const CallContext other = Caller(nobody->uid);
    Result<std::optional<client::CommandIdentity>> theirs = TransportIdentityOf(&other);
    ASSERT_TRUE(theirs.ok() && theirs->has_value()) << theirs.status().message();
    ASSERT_TRUE((*theirs)->account);
    EXPECT_EQ((*theirs)->account->uid, nobody->uid);
    EXPECT_EQ((*theirs)->account->gid, nobody->primary_gid);
    EXPECT_THAT((*theirs)->environment, Contains("USER=nobody"));
  }

  // An account nobody knows is refused, never run as the service.
  const CallContext unknown = Caller(3999999);
  Result<std::optional<client::CommandIdentity>> none = TransportIdentityOf(&unknown);
  ASSERT_FALSE(none.ok());
  EXPECT_THAT(none.status().message(),
              HasSubstr("The account of HOST\\u3999999 (uid 3999999) cannot be looked up"));
}

}  // namespace
}  // namespace orvex
