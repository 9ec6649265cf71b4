/*
 * Checks the account lookups against the running system. The effective user must be found by id
 * and by name with equal fields, and its group list must contain its primary group. Made-up user
 * and group names must not be found.
 */
#include "user_accounts.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>

namespace orvex {
namespace {

TEST(UserAccountsTest, AnAccountIsFoundByIdAndByNameAlike) {
  const std::optional<UserAccount> by_id = LookUpUser(geteuid());
  ASSERT_TRUE(by_id.has_value());
  EXPECT_EQ(by_id->uid, geteuid());
  EXPECT_FALSE(by_id->home.empty());
  const std::optional<UserAccount> by_name = LookUpUser(by_id->name);
  ASSERT_TRUE(by_name.has_value());
  EXPECT_EQ(by_name->uid, by_id->uid);
  EXPECT_EQ(by_name->primary_gid, by_id->primary_gid);
  EXPECT_EQ(by_name->home, by_id->home);
  EXPECT_EQ(by_name->shell, by_id->shell);

  const std::vector<gid_t> groups = GroupsOfUser(by_id->name, by_id->primary_gid);
  // The primary group must be present even when getgrouplist fails and only the fallback list is
  // returned.
  EXPECT_NE(std::find(groups.begin(), groups.end(), by_id->primary_gid), groups.end());
}

TEST(UserAccountsTest, UnknownNamesAreNotFound) {
  EXPECT_FALSE(LookUpUser(std::string("no-such-user-orvex")).has_value());
  EXPECT_FALSE(LookUpGroup("no-such-group-orvex").has_value());
}

}  // namespace
}  // namespace orvex
