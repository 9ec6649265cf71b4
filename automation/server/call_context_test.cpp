#include "automation/server/call_context.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/computer_name.h"

namespace orvex {
namespace {

TEST(CallContextTest, PresentOnlyInsideTheScopeAndOnlyOnItsThread) {
  EXPECT_EQ(CurrentCall(), nullptr);
  CallContext outer;
  outer.account = "HOST\\outer";
  CallContext inner;
  inner.account = "HOST\\inner";
  {
    ScopedCallContext scope(outer);
    ASSERT_EQ(CurrentCall(), &outer);
    const CallContext* seen_elsewhere = &outer;
    std::thread([&] { seen_elsewhere = CurrentCall(); }).join();
    EXPECT_EQ(seen_elsewhere, nullptr);
    {
      ScopedCallContext nested(inner);
      EXPECT_EQ(CurrentCall(), &inner);
    }
    EXPECT_EQ(CurrentCall(), &outer);
  }
  EXPECT_EQ(CurrentCall(), nullptr);
}

TEST(CallContextTest, AccountIsComputerBackslashLowerCaseUser) {
  const std::string domain = LocalComputerName();
  const CallContext root = CallContextOfPeer(PeerCredentials{123, 0, 0}, "no-such-group-x");
  EXPECT_EQ(root.account, domain + "\\root");
  EXPECT_EQ(root.pid, 123);
  EXPECT_TRUE(root.administrator) << "uid 0 is always an administrator";

  // A uid nobody knows is named by its number and is no administrator, even when its group
  // id happens to be 0 but the administrators' group does not exist.
  const CallContext stranger =
      CallContextOfPeer(PeerCredentials{7, 3999999, 3999999}, "no-such-group-x");
  EXPECT_EQ(stranger.account, domain + "\\#3999999");
  EXPECT_EQ(stranger.uid, 3999999u);
  EXPECT_FALSE(stranger.administrator);
}

TEST(CallContextTest, ThePeersGroupAtConnectTimeMakesAnAdministrator) {
  // The root group exists everywhere; a peer running with gid 0 belongs to it.
  const CallContext member = CallContextOfPeer(PeerCredentials{7, 3999999, 0}, "root");
  EXPECT_TRUE(member.administrator);
  const CallContext other = CallContextOfPeer(PeerCredentials{7, 3999999, 3999999}, "root");
  EXPECT_FALSE(other.administrator);
}

}  // namespace
}  // namespace orvex
